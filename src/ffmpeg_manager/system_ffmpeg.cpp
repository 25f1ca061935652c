/*
 * Finds a program by walking the folders of a PATH value. The system and the PATH text are
 * parameters, and the test for a usable file is passed in, so the search itself reads neither the
 * environment nor the disk.
 */
#include "ffmpeg_manager/system_ffmpeg.h"

#include "utils/helper.h"

#include <system_error>

namespace larkspan {

std::string ffmpeg_executable_name(OsKind os)
{
    return os == OsKind::Windows ? "ffmpeg.exe" : "ffmpeg";
}

std::vector<std::filesystem::path> search_path_dirs(OsKind os, const std::string& path_value)
{
    const char separator = os == OsKind::Windows ? ';' : ':';
    std::vector<std::filesystem::path> dirs;
    std::size_t start = 0;
    // "<=" lets the last entry through and also ends the loop: "/usr/bin::/bin" has 14 characters,
    // and after "/bin" start becomes 15. The empty entry in the middle is dropped, and an empty
    // value gives no folders.
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(separator, start);
        if (end == std::string::npos) {
            end = path_value.size();
        }
        std::string entry = path_value.substr(start, end - start);
        if (os == OsKind::Windows && entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
            entry = entry.substr(1, entry.size() - 2);
        }
        if (!entry.empty()) {
            dirs.push_back(path_from_utf8(entry));
        }
        start = end + 1;
    }
    return dirs;
}

std::optional<std::filesystem::path>
find_on_search_path(OsKind os, const std::string& path_value, const std::string& name,
                    const std::function<bool(const std::filesystem::path&)>& is_program)
{
    for (const auto& dir : search_path_dirs(os, path_value)) {
        const auto candidate = dir / path_from_utf8(name);
        if (is_program(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool is_executable_file(const std::filesystem::path& path)
{
    std::error_code ec;
    // Follows symbolic links, so a link to a program counts.
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
        return false;
    }
    using std::filesystem::perms;
    // One execute bit of the three is enough, even if it is not the current user's.
    return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

} // namespace larkspan
