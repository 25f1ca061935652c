#pragma once
// Naming, formatting, link-value and URL functions shared by the engine and the UI.
#include "constants/platform.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan {

std::string generate_task_name();
std::string sanitize_filename(const std::string& filename, OsKind os = current_os());
std::string get_unique_filename(const std::filesystem::path& directory, const std::string& base_name,
                                const std::string& extension = "");
// The one convention of every face (window, dialogs, terminal): steps of 1024
// named B, KB, MB, GB, TB, PB, a space before the unit, one decimal above bytes:
// "512 B", "1.5 KB", "7.2 MB".
std::string format_size(std::uint64_t bytes);
// `format_size` per second: "0 B/s", "31.7 KB/s"; anything not a positive
// finite number is 0.
std::string format_speed(double bytes_per_second);
// The same for a fractional count (rounded to whole bytes).
std::string format_file_size(double size);
std::string format_download_speed_formatted(double bytes_per_second);
std::string get_disk_free_space(const std::filesystem::path& path);

// The longest name of one folder entry that file systems take: 255 bytes on
// Linux and macOS, 255 UTF-16 units on Windows (never more than its UTF-8 bytes).
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;
// Room kept after a save name for what files named after it add: a " (NNNN)"
// counter, ".mp4", a subtitle file's ".LANGUAGE.N.srt" and a partial copy's
// "." and ".part".
inline constexpr std::size_t SAVE_NAME_SUFFIX_ROOM = 48;
// `stem` cut at a character boundary (white space at its ends dropped),
// followed by `suffix`, together at most `max_bytes` bytes. A byte that is not
// valid UTF-8 counts as one character.
std::string fit_file_name(std::string_view stem, std::string_view suffix = {},
                          std::size_t max_bytes = MAX_FILE_NAME_BYTES);
// A save name short enough that every file named after it fits.
std::string fit_save_name(std::string_view name);

// Paths and UTF-8 text: std::string is UTF-8 everywhere in the program.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);
// A file's bytes; nothing when it cannot be opened.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file);

// RFC 3986 reference resolution (section 5.2, with dot-segment removal).
std::string join_url(const std::string& base, const std::string& reference);

// An address given without a scheme ("127.0.0.1:8080/live/index.m3u8",
// "localhost:8080/a.m3u8", "//cdn.test/a.m3u8") gets "http://" as a browser
// would give it; relative segment addresses only resolve against an absolute
// playlist address. Addresses with a scheme and "" stay as they are; the
// caller trims.
std::string with_default_scheme(const std::string& url);

} // namespace larkspan
