#pragma once
// An FFmpeg installed on the system, found on the search path: the fallback
// when none can be provisioned, and the only one a package build uses.
#include "constants/platform.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace larkspan {

// Whether this build uses the system's FFmpeg and never downloads one (the
// Debian package, which depends on the ffmpeg package).
#ifdef LARKSPAN_SYSTEM_FFMPEG
inline constexpr bool SYSTEM_FFMPEG_ONLY = true;
#else
inline constexpr bool SYSTEM_FFMPEG_ONLY = false;
#endif

// "ffmpeg.exe" on Windows, "ffmpeg" elsewhere.
std::string ffmpeg_executable_name(OsKind os);

// The folders of a PATH value, in order: separated by ";" on Windows
// (where entries may be quoted) and ":" elsewhere; empty entries skipped.
std::vector<std::filesystem::path> search_path_dirs(OsKind os, const std::string& path_value);

// The first folder of the PATH value holding `name` for which `is_program`
// holds.
std::optional<std::filesystem::path>
find_on_search_path(OsKind os, const std::string& path_value, const std::string& name,
                    const std::function<bool(const std::filesystem::path&)>& is_program);

// A regular file that someone may execute.
bool is_executable_file(const std::filesystem::path& path);

} // namespace larkspan
