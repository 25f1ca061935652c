#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace larkspan {

// The user's settings, in memory and in config.json. Never fails its caller:
// problems are logged and defaults used.
class ConfigManager {
public:
    using Json = nlohmann::ordered_json;
    // 10 GB/s; a larger stored number counts as this.
    static constexpr int MAX_SPEED_LIMIT_KBPS = 10 * 1024 * 1024;

    ConfigManager();
    // For tests: another folder and other defaults than the process's.
    ConfigManager(std::filesystem::path config_dir, Json default_config, std::filesystem::path fallback_downloads_dir);

    // Read-only: the file is read but never written; set() and friends change
    // the values in memory only (the command-line tool's overrides).
    enum class Mode { ReadWrite, ReadOnly };
    explicit ConfigManager(Mode mode);
    ConfigManager(std::filesystem::path config_dir, Json default_config, std::filesystem::path fallback_downloads_dir,
                  Mode mode);

    Json get(const std::string& key, const std::optional<Json>& default_value = std::nullopt) const;
    void set(const std::string& key, const Json& value);
    void set_multiple(const Json& updates);
    Json get_all() const;

    std::filesystem::path get_download_dir();
    int get_concurrent_tasks() const;
    int get_concurrent_segments() const;
    int get_max_retries() const;
    // KB/s (1024 bytes), 0 for no limit; 0 to MAX_SPEED_LIMIT_KBPS.
    int get_speed_limit_kbps() const;
    std::string get_language() const;
    bool read_only() const { return mode_ == Mode::ReadOnly; }
    // The download choice's preferences as stored: a quality text ("best",
    // "1080p", …; "best" when not a text) and a comma-separated list of
    // language tags ("" when not a text). Their readers parse them.
    std::string get_preferred_quality() const;
    std::string get_preferred_languages() const;
    void set_preferred_quality(const std::string& quality);
    void set_preferred_languages(const std::string& languages);
    void set_speed_limit_kbps(int kbps);
    // Whether downloads a crash, reboot or quit interrupted go on by
    // themselves at the next start; true unless stored false.
    bool get_resume_unfinished() const;

    // Where the main window was, as its frame in the normal state; absent
    // until saved, or when the stored value is not four whole numbers.
    struct WindowRect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const WindowRect&) const = default;
    };
    std::optional<WindowRect> get_window_geometry() const;
    void set_window_geometry(const WindowRect& rect);
    // Whether the main window was maximised; false unless stored true.
    bool get_window_maximized() const;
    void set_window_maximized(bool maximized);
    // A desktop notification when a download ends; true unless stored false.
    bool get_notify_when_done() const;
    void set_notify_when_done(bool notify);
    // The tray icon, and closing the window to it; both false unless stored true.
    bool get_tray_icon() const;
    void set_tray_icon(bool shown);
    bool get_close_to_tray() const;
    void set_close_to_tray(bool enabled);

    const std::filesystem::path config_dir;
    const std::filesystem::path config_file;

private:
    void _load_config();
    void _save_config_locked();
    int typed_number(const char* key, int fallback, int low, int high) const;
    std::string typed_text(const char* key, const std::string& fallback) const;
    bool typed_flag(const char* key, bool fallback) const;

    const Json default_config_;
    const std::filesystem::path fallback_downloads_dir_;
    const Mode mode_ = Mode::ReadWrite;
    mutable std::mutex mutex_;
    Json config_ = Json::object();
};

// Converts a stored value to a whole number as the typed getters do;
// nullopt when the value gives the getter's default.
std::optional<long long> config_value_to_int(const nlohmann::ordered_json& value);

// Writes the settings file atomically (temporary file + rename) in the fixed
// layout, readable by its owner only (it may hold the proxy's password).
// Throws std::runtime_error on failure; the old file is left intact.
void write_config_file(const std::filesystem::path& file, const nlohmann::ordered_json& data);
std::string format_config_json(const nlohmann::ordered_json& data);

// The process-wide store (created on first use, never destroyed).
ConfigManager& config_manager();
// Makes the process-wide store read-only; call before the first
// config_manager(). False when the store exists already (it stays as it is).
bool use_read_only_config_manager();

} // namespace larkspan
