#pragma once
// The application log ("Larkspan": rotating file + standard error) and the
// per-component loggers, which feed the same destinations under their own name.
#include <spdlog/spdlog.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace larkspan {

inline constexpr std::size_t LOG_MAX_BYTES = 10485760;
inline constexpr int LOG_BACKUP_COUNT = 5;

// Returns the process-wide logger of that name, sets its level, and attaches
// the file (logs/larkspan.log in log_root, default CONFIG_DIR) and console
// destinations unless it has some already. Throws std::runtime_error when the
// folder or the file cannot be made.
std::shared_ptr<spdlog::logger> setup_logger(const std::string& name,
                                             spdlog::level::level_enum level = spdlog::level::info,
                                             const std::filesystem::path& log_root = {});

// For a program whose standard error belongs to its user: the application
// and component records go to logs/FILE_NAME in CONFIG_DIR only. When that
// file cannot be made they go nowhere; the program still runs. `wrap`, when
// given, makes the destination from the file's (e.g. one that hides secrets).
void log_to_file_only(const std::string& file_name,
                      const std::function<spdlog::sink_ptr(spdlog::sink_ptr file)>& wrap = {});

// The application logger (set up by main; before that it logs to stderr only).
spdlog::logger& logger();

// A component's logger, e.g. get_logger("ConfigManager"). Records at INFO and
// above reach the application log's destinations with the component's name.
std::shared_ptr<spdlog::logger> get_logger(const std::string& component);

} // namespace larkspan
