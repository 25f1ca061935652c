#pragma once
// The texts of a task's progress as terminal users expect them: sizes in
// binary units, the current speed, the time left, "● REC 02:14" while
// recording.
#include "task_manager/task_info.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace larkspan::cli {

// The window's convention, so both faces show one figure: "812 B", "12.4 KB", "3.0 MB".
std::string format_size(std::uint64_t bytes);
// "02:14", "1:02:14".
std::string format_clock(double seconds);
// Seconds left at `speed` bytes a second; nothing when unknown.
std::optional<double> seconds_left(const TaskInfo& task);
// "retrying seg_004.ts (HTTP 404, attempt 3/10)" while a segment waits for
// its next attempt; nothing otherwise.
std::optional<std::string> retry_text(const TaskInfo& task);
// One line without a line end or control characters, e.g.
// " 45%  12.4 MB / ~27.0 MB  3.2 MB/s  ETA 00:05  name" or
// "● REC 02:14  12.4 MB  3.2 MB/s  name".
std::string progress_line(const TaskInfo& task);
// The line that ends a task: "Saved PATH (27.0 MB)", "Failed: CAUSE",
// "Cancelled".
std::string final_line(const TaskInfo& task);
// A path as the texts and --json show it: absolute, without "." or ".."
// components, doubled or trailing separators.
std::filesystem::path shown_path(const std::filesystem::path& path);
// The file's size on disk; nothing when it is not there.
std::optional<std::uint64_t> file_size_of(const std::filesystem::path& file);

} // namespace larkspan::cli
