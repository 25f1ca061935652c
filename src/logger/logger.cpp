#include "logger/logger.h"

#include "constants/constants.h"
#include "logger/log_line_text.h"
#include "logger/rotating_file_sink.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

inline constexpr const char* APP_LOGGER_NAME = "Larkspan";

// %U: the level's name in capitals (DEBUG, INFO, WARNING, ERROR, CRITICAL).
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        const auto name = spdlog::level::to_string_view(msg.level);
        for (char c : name)
            dest.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

// %V: the message with its control characters escaped, so that each record
// stays one line whatever texts from outside it carries, and without the
// tokens that URLs carry in their queries.
class OneLineMessageFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        const std::string text =
            escape_control_characters(hide_url_queries(std::string_view(msg.payload.data(), msg.payload.size())));
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<OneLineMessageFlag>(); }
};

std::unique_ptr<spdlog::formatter> line_formatter()
{
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<UpperLevelFlag>('U').add_flag<OneLineMessageFlag>('V').set_pattern("[%Y-%m-%d %H:%M:%S] %n - %U - %V");
    return f;
}

std::unique_ptr<spdlog::formatter> bare_formatter()
{
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<OneLineMessageFlag>('V').set_pattern("%V");
    return f;
}

// All loggers live for the whole process and are never destroyed: worker
// threads may still log while the process exits.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    // What component loggers write to: a bare stderr fallback for warnings
    // until the application log is set up, then the application's destinations.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> component_sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();

    Registry()
    {
        auto fallback = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        fallback->set_level(spdlog::level::warn);
        fallback->set_formatter(bare_formatter());
        component_sinks->add_sink(fallback);
    }
};

Registry& registry()
{
    static Registry* const r = new Registry;
    return *r;
}

std::shared_ptr<spdlog::logger> named(Registry& r, const std::string& name)
{
    auto& slot = r.loggers[name];
    if (!slot)
        slot = std::make_shared<spdlog::logger>(name);
    return slot;
}

} // namespace

std::shared_ptr<spdlog::logger> setup_logger(const std::string& name, spdlog::level::level_enum level,
                                             const fs::path& log_root)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto log = named(r, name);
    log->set_level(level);
    const fs::path dir = (log_root.empty() ? consts().CONFIG_DIR : log_root) / "logs";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot create the log folder " + dir.string() + ": " + ec.message());
    if (!log->sinks().empty())
        return log;

    auto file = std::make_shared<RotatingFileSink>(dir / "larkspan.log", LOG_MAX_BYTES, LOG_BACKUP_COUNT);
    file->set_level(spdlog::level::debug);
    file->set_formatter(line_formatter());
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_level(level);
    console->set_formatter(line_formatter());
    log->sinks().push_back(file);
    log->sinks().push_back(console);

    if (name == APP_LOGGER_NAME) {
        // Component records go to the same file and console, each with its own name.
        r.component_sinks->set_sinks({file, console});
    }
    return log;
}

void log_to_file_only(const std::string& file_name, const std::function<spdlog::sink_ptr(spdlog::sink_ptr)>& wrap)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<spdlog::sink_ptr> sinks;
    try {
        const fs::path dir = consts().CONFIG_DIR / "logs";
        fs::create_directories(dir);
        auto file = std::make_shared<RotatingFileSink>(dir / file_name, LOG_MAX_BYTES, LOG_BACKUP_COUNT);
        file->set_level(spdlog::level::debug);
        file->set_formatter(line_formatter());
        sinks.push_back(wrap ? wrap(std::move(file)) : std::move(file));
    } catch (const std::exception&) {
    }
    auto log = named(r, APP_LOGGER_NAME);
    log->set_level(spdlog::level::info);
    log->sinks() = sinks;
    r.component_sinks->set_sinks(sinks);
}

spdlog::logger& logger()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return *named(r, APP_LOGGER_NAME);
}

std::shared_ptr<spdlog::logger> get_logger(const std::string& component)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.loggers[component];
    if (!slot) {
        slot = std::make_shared<spdlog::logger>(component, r.component_sinks);
        slot->set_level(spdlog::level::info);
    }
    return slot;
}

} // namespace larkspan
