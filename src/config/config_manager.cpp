#include "config/config_manager.h"

#include "constants/constants.h"
#include "logger/logger.h"
#include "utils/helper.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

using Json = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> log()
{
    static const auto l = get_logger("ConfigManager");
    return l;
}

std::string trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(first, last - first + 1);
}

std::optional<long long> parse_decimal(const std::string& text)
{
    const std::string t = trim(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    if (i == t.size())
        return std::nullopt;
    long long value = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return std::nullopt;
        const int digit = t[i] - '0';
        if (value > (std::numeric_limits<long long>::max() - digit) / 10)
            value = std::numeric_limits<long long>::max(); // saturate; clamped later
        else
            value = value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace

std::optional<long long> config_value_to_int(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.is_number_unsigned()
                   ? static_cast<long long>(std::min<std::uint64_t>(value.get<std::uint64_t>(),
                                                                    std::numeric_limits<long long>::max()))
                   : value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        const double t = std::trunc(d);
        if (t >= 9.0e18)
            return std::numeric_limits<long long>::max();
        if (t <= -9.0e18)
            return std::numeric_limits<long long>::min();
        return static_cast<long long>(t);
    }
    if (value.is_string())
        return parse_decimal(value.get<std::string>());
    return std::nullopt;
}

std::string format_config_json(const Json& data)
{
    // dump(2) gives exactly the layout: "{", members indented by two spaces with
    // ": ", "}" on its own line; non-ASCII stays raw UTF-8.
    return data.dump(2, ' ', false, Json::error_handler_t::replace);
}

void write_config_file(const fs::path& file, const Json& data)
{
    const std::string text = format_config_json(data);
    fs::path temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot open " + path_to_utf8(temp) + " for writing: " + std::strerror(errno));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw std::runtime_error("cannot write " + path_to_utf8(temp));
        }
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw std::runtime_error("cannot replace " + path_to_utf8(file) + ": " + ec.message());
    }
}

ConfigManager::ConfigManager()
    : ConfigManager(consts().CONFIG_DIR, consts().DEFAULT_CONFIG, consts().DOWNLOADS_DIR)
{
}

ConfigManager::ConfigManager(fs::path dir, Json default_config, fs::path fallback_downloads_dir)
    : config_dir(std::move(dir)),
      config_file(config_dir / "config.json"),
      default_config_(std::move(default_config)),
      fallback_downloads_dir_(std::move(fallback_downloads_dir))
{
    _load_config();
}

void ConfigManager::_load_config()
{
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (!fs::exists(config_file, ec)) {
        config_ = default_config_;
        _save_config_locked();
        return;
    }
    try {
        std::ifstream in(config_file, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot open " + path_to_utf8(config_file));
        std::ostringstream text;
        text << in.rdbuf();
        Json parsed = Json::parse(text.str());
        if (!parsed.is_object())
            throw std::runtime_error("the top-level value is not an object");
        config_ = std::move(parsed);
        log()->info("配置文件已加载: {}", path_to_utf8(config_file));
    }
    catch (const std::exception& e) {
        log()->error("加载配置文件失败: {}", e.what());
        config_ = default_config_;
    }
}

void ConfigManager::_save_config_locked()
{
    try {
        fs::create_directories(config_dir);
        write_config_file(config_file, config_);
        log()->info("配置文件已保存: {}", path_to_utf8(config_file));
    }
    catch (const std::exception& e) {
        log()->error("保存配置文件失败: {}", e.what());
    }
}

ConfigManager::Json ConfigManager::get(const std::string& key, const std::optional<Json>& default_value) const
{
    std::lock_guard lock(mutex_);
    if (auto it = config_.find(key); it != config_.end())
        return *it;
    return default_value.value_or(Json());
}

void ConfigManager::set(const std::string& key, const Json& value)
{
    std::lock_guard lock(mutex_);
    config_[key] = value;
    _save_config_locked();
}

void ConfigManager::set_multiple(const Json& updates)
{
    std::lock_guard lock(mutex_);
    if (updates.is_object()) {
        for (const auto& [key, value] : updates.items())
            config_[key] = value;
    }
    _save_config_locked();
}

ConfigManager::Json ConfigManager::get_all() const
{
    std::lock_guard lock(mutex_);
    return config_;
}

fs::path ConfigManager::get_download_dir()
{
    Json value = get("download_dir");
    if (!value.is_string())
        value = default_config_.value("download_dir", Json(path_to_utf8(fallback_downloads_dir_)));
    const fs::path dir = path_from_utf8(value.is_string() ? value.get<std::string>() : std::string());
    std::error_code ec;
    if (fs::exists(dir, ec))
        return dir;
    // An empty path names the working directory, which exists; creating "" fails.
    fs::create_directories(dir.empty() ? fs::path(".") : dir, ec);
    if (!ec)
        return dir;
    log()->warn("无法创建下载目录 {}: {}", path_to_utf8(dir), ec.message());
    fs::create_directories(fallback_downloads_dir_);
    set("download_dir", path_to_utf8(fallback_downloads_dir_));
    return fallback_downloads_dir_;
}

int ConfigManager::typed_number(const char* key, int fallback, int low, int high) const
{
    const Json value = get(key, Json(fallback));
    const long long number = config_value_to_int(value).value_or(fallback);
    return static_cast<int>(std::max<long long>(low, std::min<long long>(high, number)));
}

int ConfigManager::get_concurrent_tasks() const
{
    return typed_number("concurrent_tasks", 1, 1, 10);
}

int ConfigManager::get_concurrent_segments() const
{
    return typed_number("concurrent_segments", 3, 1, 10);
}

int ConfigManager::get_max_retries() const
{
    return typed_number("max_retries", 0, 0, 10);
}

std::string ConfigManager::get_language() const
{
    const Json value = get("language");
    return value.is_string() ? value.get<std::string>() : std::string("zh_CN");
}

ConfigManager& config_manager()
{
    static ConfigManager* const instance = new ConfigManager();
    return *instance;
}

} // namespace larkspan
