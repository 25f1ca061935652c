#include "config/config_manager.h"

#include "constants/constants.h"
#include "logger/logger.h"
#include "utils/helper.h"
#include "utils/text.h"

#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

using Json = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> log()
{
    static const auto l = get_logger("ConfigManager");
    return l;
}

std::optional<long long> parse_decimal(const std::string& text)
{
    constexpr long long LIMIT = std::numeric_limits<long long>::max();
    const std::string t(trim(text));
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
        // Saturates: the getters clamp, so a huge number still lands on the right end.
        value = value > (LIMIT - digit) / 10 ? LIMIT : value * 10 + digit;
    }
    return negative ? -value : value;
}

bool is_json_number_char(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// True when a JSON number token is too large for a double (1e999): the
// position of its first significant digit, moved by the exponent, is far
// past the decimal point and the conversion ran out of range.
bool overflows_double(std::string_view token)
{
    double ignored = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), ignored);
    if (error != std::errc::result_out_of_range)
        return false;
    const auto e = token.find_first_of("eE");
    const std::string_view mantissa = token.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos)
        exponent = parse_decimal(std::string(token.substr(e + 1))).value_or(0);
    const auto point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const auto first_significant = whole.find_first_of("123456789");
    if (first_significant != std::string_view::npos)
        return exponent > -static_cast<long long>(whole.size() - first_significant);
    return exponent > 0; // 0.000…1e400: out of range only when large
}

// Another tool may write what JSON has no number for (NaN, Infinity) or a
// number no double holds (1e999). Each becomes null, so that key alone falls
// back to its getter's default and every other key is kept.
std::string neutralize_unrepresentable_numbers(std::string_view text)
{
    static constexpr std::string_view WORDS[] = {"-Infinity", "+Infinity", "Infinity", "-NaN", "NaN"};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') { // copy a string literal whole, escapes included
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != '"')
                j += text[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, text.size());
            out.append(text.substr(i, j - i));
            i = j;
            continue;
        }
        const auto word = std::find_if(std::begin(WORDS), std::end(WORDS),
                                       [&](std::string_view w) { return text.substr(i).starts_with(w); });
        if (word != std::end(WORDS)) {
            out += "null";
            i += word->size();
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t j = i + 1;
            while (j < text.size() && is_json_number_char(text[j]))
                ++j;
            const std::string_view token = text.substr(i, j - i);
            out.append(overflows_double(token) ? std::string_view("null") : token);
            i = j;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

Json parse_config_text(const std::string& text)
{
    try {
        return Json::parse(text);
    } catch (const Json::exception&) {
        Json repaired = Json::parse(neutralize_unrepresentable_numbers(text), nullptr, false);
        if (repaired.is_discarded())
            throw; // not a number problem: report the parser's own error
        log()->warn("配置文件中有无法表示的数值，该项按缺省值处理");
        return repaired;
    }
}

} // namespace

std::optional<long long> config_value_to_int(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(
                                                value.get<std::uint64_t>(), std::numeric_limits<long long>::max()))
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

// Written beside the old file and renamed over it, so a failed write leaves
// the old one whole.
void write_config_file(const fs::path& file, const Json& data)
{
    const std::string text = format_config_json(data);
    QSaveFile out(QString::fromStdString(path_to_utf8(file)));
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot open " + path_to_utf8(file) +
                                 " for writing: " + out.errorString().toStdString());
    // Flushed and checked here: commit() misses a write that fails only when
    // the buffer is flushed, and would put a cut-short file in place.
    const auto size = static_cast<qint64>(text.size());
    if (out.write(text.data(), size) != size || !out.flush()) {
        out.cancelWriting();
        throw std::runtime_error("cannot write " + path_to_utf8(file) + ": " + out.errorString().toStdString());
    }
    if (!out.commit())
        throw std::runtime_error("cannot write " + path_to_utf8(file) + ": " + out.errorString().toStdString());
#ifndef _WIN32
    // On Windows the per-user profile folder already keeps other users out.
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
#endif
}

ConfigManager::ConfigManager() : ConfigManager(consts().CONFIG_DIR, consts().DEFAULT_CONFIG, consts().DOWNLOADS_DIR)
{
}

ConfigManager::ConfigManager(Mode mode)
    : ConfigManager(consts().CONFIG_DIR, consts().DEFAULT_CONFIG, consts().DOWNLOADS_DIR, mode)
{
}

ConfigManager::ConfigManager(fs::path dir, Json default_config, fs::path fallback_downloads_dir)
    : ConfigManager(std::move(dir), std::move(default_config), std::move(fallback_downloads_dir), Mode::ReadWrite)
{
}

ConfigManager::ConfigManager(fs::path dir, Json default_config, fs::path fallback_downloads_dir, Mode mode)
    : config_dir(std::move(dir)), config_file(config_dir / "config.json"), default_config_(std::move(default_config)),
      fallback_downloads_dir_(std::move(fallback_downloads_dir)), mode_(mode)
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
        const auto text = read_file_bytes(config_file);
        if (!text)
            throw std::runtime_error("cannot open " + path_to_utf8(config_file));
        Json parsed = parse_config_text(*text);
        if (!parsed.is_object())
            throw std::runtime_error("the top-level value is not an object");
        config_ = std::move(parsed);
        log()->info("配置文件已加载: {}", path_to_utf8(config_file));
    } catch (const std::exception& e) {
        log()->error("加载配置文件失败: {}", e.what());
        config_ = default_config_;
    }
}

void ConfigManager::_save_config_locked()
{
    if (mode_ == Mode::ReadOnly)
        return;
    try {
        fs::create_directories(config_dir);
        write_config_file(config_file, config_);
        log()->info("配置文件已保存: {}", path_to_utf8(config_file));
    } catch (const std::exception& e) {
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
    fs::path dir = path_from_utf8(value.is_string() ? value.get<std::string>() : std::string());
    // An empty text names the working directory; as a path "" names nothing,
    // so listing, sweeping or creating it would fail.
    if (dir.empty())
        dir = ".";
    std::error_code ec;
    if (fs::exists(dir, ec))
        return dir;
    fs::create_directories(dir, ec);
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

int ConfigManager::get_speed_limit_kbps() const
{
    return typed_number("speed_limit_kbps", 0, 0, MAX_SPEED_LIMIT_KBPS);
}

std::string ConfigManager::get_language() const
{
    return typed_text("language", "zh_CN");
}

std::string ConfigManager::typed_text(const char* key, const std::string& fallback) const
{
    const Json value = get(key);
    return value.is_string() ? value.get<std::string>() : fallback;
}

std::string ConfigManager::get_preferred_quality() const
{
    return typed_text("preferred_quality", "best");
}

std::string ConfigManager::get_preferred_languages() const
{
    return typed_text("preferred_languages", "");
}

void ConfigManager::set_preferred_quality(const std::string& quality)
{
    set("preferred_quality", quality);
}

void ConfigManager::set_preferred_languages(const std::string& languages)
{
    set("preferred_languages", languages);
}

void ConfigManager::set_speed_limit_kbps(int kbps)
{
    set("speed_limit_kbps", std::clamp(kbps, 0, MAX_SPEED_LIMIT_KBPS));
}

bool ConfigManager::get_resume_unfinished() const
{
    const Json value = get("resume_unfinished");
    return value.is_boolean() ? value.get<bool>() : true;
}

bool ConfigManager::typed_flag(const char* key, bool fallback) const
{
    const Json value = get(key);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

std::optional<ConfigManager::WindowRect> ConfigManager::get_window_geometry() const
{
    const Json value = get("window_geometry");
    if (!value.is_object()) {
        return std::nullopt;
    }
    WindowRect rect;
    const std::pair<const char*, int*> members[] = {
        {"x", &rect.x}, {"y", &rect.y}, {"width", &rect.width}, {"height", &rect.height}};
    for (const auto& [name, field] : members) {
        const auto number = value.contains(name) ? config_value_to_int(value.at(name)) : std::nullopt;
        // Far beyond any desktop: a value there is not a place.
        if (!number || *number < -100000 || *number > 100000) {
            return std::nullopt;
        }
        *field = static_cast<int>(*number);
    }
    if (rect.width <= 0 || rect.height <= 0) {
        return std::nullopt;
    }
    return rect;
}

void ConfigManager::set_window_geometry(const WindowRect& rect)
{
    set("window_geometry", Json{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}});
}

bool ConfigManager::get_window_maximized() const
{
    return typed_flag("window_maximized", false);
}

void ConfigManager::set_window_maximized(bool maximized)
{
    set("window_maximized", maximized);
}

bool ConfigManager::get_notify_when_done() const
{
    return typed_flag("notify_when_done", true);
}

void ConfigManager::set_notify_when_done(bool notify)
{
    set("notify_when_done", notify);
}

bool ConfigManager::get_tray_icon() const
{
    return typed_flag("tray_icon", false);
}

void ConfigManager::set_tray_icon(bool shown)
{
    set("tray_icon", shown);
}

bool ConfigManager::get_close_to_tray() const
{
    return typed_flag("close_to_tray", false);
}

void ConfigManager::set_close_to_tray(bool enabled)
{
    set("close_to_tray", enabled);
}

namespace {

// Decided once, before the store is made.
struct ProcessStore {
    std::mutex mutex;
    ConfigManager* instance = nullptr;
    ConfigManager::Mode mode = ConfigManager::Mode::ReadWrite;
};

ProcessStore& process_store()
{
    static ProcessStore* const store = new ProcessStore;
    return *store;
}

} // namespace

ConfigManager& config_manager()
{
    ProcessStore& store = process_store();
    std::lock_guard lock(store.mutex);
    if (!store.instance)
        store.instance = new ConfigManager(store.mode);
    return *store.instance;
}

bool use_read_only_config_manager()
{
    ProcessStore& store = process_store();
    std::lock_guard lock(store.mutex);
    if (store.instance)
        return store.instance->read_only();
    store.mode = ConfigManager::Mode::ReadOnly;
    return true;
}

} // namespace larkspan
