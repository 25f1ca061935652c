#include "cli/progress_text.h"

#include "utils/helper.h"

#include <cmath>
#include <cstdio>
#include <system_error>

namespace larkspan::cli {

std::string format_size(std::uint64_t bytes)
{
    return larkspan::format_size(bytes);
}

std::string format_clock(double seconds)
{
    const long long total = seconds > 0 ? static_cast<long long>(seconds) : 0;
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld", total / 60, total % 60);
    return text;
}

std::optional<double> seconds_left(const TaskInfo& task)
{
    if (task.live || !task.bytes_total_estimate || task.speed <= 0 || *task.bytes_total_estimate < task.bytes_done)
        return std::nullopt;
    return static_cast<double>(*task.bytes_total_estimate - task.bytes_done) / task.speed;
}

std::optional<std::string> retry_text(const TaskInfo& task)
{
    if (task.retrying_segments == 0 || task.retry_segment.empty())
        return std::nullopt;
    std::string attempt = "attempt " + std::to_string(task.retry_attempt);
    if (task.retry_limit > 0)
        attempt += "/" + std::to_string(task.retry_limit);
    return "retrying " + task.retry_segment + " (" + (task.retry_cause.empty() ? "" : task.retry_cause + ", ") +
           attempt + ")";
}

std::string progress_line(const TaskInfo& task)
{
    std::string line;
    if (task.live) {
        line = "\u25CF REC " + format_clock(task.recorded_seconds) + "  " + format_size(task.bytes_done);
    } else {
        char percent[16];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(std::floor(task.progress)));
        line = std::string(percent) + "  " + format_size(task.bytes_done);
        if (task.bytes_total_estimate)
            line += std::string(" / ") + (task.bytes_total_exact ? "" : "~") + format_size(*task.bytes_total_estimate);
    }
    if (task.status == TaskStatus::DOWNLOADING) {
        line += "  " + format_speed(task.speed);
        if (const auto left = seconds_left(task))
            line += "  ETA " + format_clock(*left);
        if (const auto retrying = retry_text(task))
            line += "  " + *retrying;
    } else {
        line += std::string("  ") + std::string(task_status_value(task.status));
    }
    return line + "  " + task.save_filename;
}

std::filesystem::path shown_path(const std::filesystem::path& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    absolute = (ec ? path : absolute).lexically_normal();
    // "/a/b/" from "/a/b/.": the folder's own name, not an empty one.
    if (!absolute.has_filename() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    return absolute;
}

std::optional<std::uint64_t> file_size_of(const std::filesystem::path& file)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec)
        return std::nullopt;
    return size;
}

std::string final_line(const TaskInfo& task)
{
    switch (task.status) {
    case TaskStatus::COMPLETED: {
        const auto size = file_size_of(task.output_file);
        return "Saved " + path_to_utf8(shown_path(task.output_file)) + " (" + format_size(size.value_or(0)) + ")";
    }
    case TaskStatus::FAILED:
        return "Failed " + task.save_filename + ": " + task.error_message;
    case TaskStatus::CANCELLED:
        return "Cancelled " + task.save_filename;
    case TaskStatus::PAUSED:
        return "Paused " + task.save_filename;
    default:
        return std::string(task_status_value(task.status));
    }
}

} // namespace larkspan::cli
