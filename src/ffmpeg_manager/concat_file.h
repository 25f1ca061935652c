#pragma once
// The list file of FFmpeg's concat demuxer: one "file '<absolute path>'" line
// per segment, UTF-8 without BOM, the system's line ending after every line.
#include "constants/platform.h"

#include <filesystem>
#include <string>
#include <vector>

namespace larkspan {

// A path inside single quotes: each ' becomes '\'' (close, escaped quote, reopen).
std::string quote_concat_path(const std::string& utf8_path);

// The whole list for these paths, in order; relative paths are made absolute
// against the working directory without resolving links or "..".
std::string concat_file_text(const std::vector<std::filesystem::path>& segment_paths, OsKind os = current_os());

// Entries of `segment_dir` named "segment_*.*", sorted by name.
std::vector<std::filesystem::path> find_segment_files(const std::filesystem::path& segment_dir);

// Writes the list to `concat_file`, replacing it. With no paths given, the
// segments are those found in `segment_dir`. Given paths are listed whether or
// not they exist. Throws std::runtime_error when the file cannot be written.
void generate_concat_file(const std::filesystem::path& segment_dir, const std::filesystem::path& concat_file,
                          const std::vector<std::filesystem::path>& segment_paths = {}, OsKind os = current_os());

// The segment paths named by a list in this format, in order ("file" lines
// only; quoting undone). Empty when the file cannot be read.
std::vector<std::filesystem::path> read_concat_file(const std::filesystem::path& concat_file);

} // namespace larkspan
