#include "utils/helper.h"

#include "utils/text.h"
#include "utils/utf8_text.h"

#include <QStorageInfo>
#include <QString>
#include <QUrl>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace larkspan {

std::filesystem::path path_from_utf8(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path)
{
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string generate_task_name()
{
    static constexpr char SYMBOLS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<int> pick(0, 35);

    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    std::string suffix(4, ' ');
    for (char& c : suffix)
        c = SYMBOLS[pick(generator)];
    return fmt::format("{:02}{:02}_{:02}{:02}{:02}_{}", local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                       local.tm_sec, suffix);
}

std::string sanitize_filename(const std::string& filename, OsKind os)
{
    const std::string_view forbidden =
        os == OsKind::Windows ? std::string_view("<>:\"/\\|?*") : std::string_view("/\0", 2);
    std::string cleaned;
    cleaned.reserve(filename.size());
    for (char c : filename) {
        if (forbidden.find(c) == std::string_view::npos)
            cleaned.push_back(c);
    }
    if (cleaned.size() >= 4 && to_lower(std::string_view(cleaned).substr(cleaned.size() - 4)) == ".mp4")
        cleaned.resize(cleaned.size() - 4);
    return utf8_trim(cleaned);
}

std::string get_unique_filename(const fs::path& directory, const std::string& base_name, const std::string& extension)
{
    std::string ext = extension;
    if (!ext.empty() && ext.front() != '.')
        ext.insert(ext.begin(), '.');
    auto taken = [&directory](const std::string& name) {
        // The link itself, not its target: a dangling link is taken too, or
        // writing through it would put the file wherever it points.
        // A path that cannot be looked at counts as free (creating it will fail).
        std::error_code ec;
        const auto type = fs::symlink_status(directory / path_from_utf8(name), ec).type();
        return type != fs::file_type::not_found && type != fs::file_type::none;
    };
    std::string candidate = base_name + ext;
    for (long long n = 1; taken(candidate); ++n)
        candidate = fmt::format("{} ({}){}", base_name, n, ext);
    return candidate;
}

std::string fit_file_name(std::string_view stem, std::string_view suffix, std::size_t max_bytes)
{
    if (suffix.size() >= max_bytes)
        return fit_file_name(suffix, {}, max_bytes);
    const std::size_t room = max_bytes - suffix.size();
    if (stem.size() <= room)
        return std::string(stem) + std::string(suffix);
    // The last character that begins within the room is the one that does not fit.
    std::size_t cut = 0;
    for (const std::size_t offset : utf8_char_offsets(stem)) {
        if (offset > room)
            break;
        cut = offset;
    }
    return utf8_trim(stem.substr(0, cut)) + std::string(suffix);
}

std::string fit_save_name(std::string_view name)
{
    return fit_file_name(name, {}, MAX_FILE_NAME_BYTES - SAVE_NAME_SUFFIX_ROOM);
}

std::string format_size(std::uint64_t bytes)
{
    static constexpr const char* UNITS[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    if (bytes < 1024)
        return fmt::format("{} B", bytes);
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(UNITS)) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, UNITS[unit]);
}

std::string format_speed(double bytes_per_second)
{
    const double rate = std::isfinite(bytes_per_second) && bytes_per_second > 0 ? bytes_per_second : 0.0;
    return format_size(static_cast<std::uint64_t>(std::llround(rate))) + "/s";
}

std::string format_file_size(double size)
{
    const double bytes = std::isfinite(size) && size > 0 ? size : 0.0;
    return format_size(static_cast<std::uint64_t>(std::llround(bytes)));
}

std::string format_download_speed_formatted(double bytes_per_second)
{
    return format_speed(bytes_per_second);
}

std::string get_disk_free_space(const fs::path& path)
{
    const QStorageInfo storage(QString::fromStdString(path_to_utf8(path)));
    return format_file_size(storage.isValid() ? static_cast<double>(storage.bytesAvailable()) : 0.0);
}

std::string join_url(const std::string& base, const std::string& reference)
{
    const QUrl resolved = QUrl(QString::fromStdString(base)).resolved(QUrl(QString::fromStdString(reference)));
    return resolved.toString(QUrl::FullyEncoded).toStdString();
}

std::string with_default_scheme(const std::string& url)
{
    if (url.empty())
        return url;
    if (url.starts_with("//"))
        return "http:" + url;
    // A scheme: a letter, then letters, digits, "+", "-" or "."; then "://".
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto in_scheme = [&](char c) {
        return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    if (is_alpha(url.front())) {
        const auto scheme_end =
            static_cast<std::size_t>(std::find_if_not(url.begin() + 1, url.end(), in_scheme) - url.begin());
        if (url.compare(scheme_end, 3, "://") == 0)
            return url;
    }
    return "http://" + url;
}

} // namespace larkspan
