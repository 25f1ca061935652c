#include "task_manager/output_reservations.h"

#include "utils/helper.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace larkspan {

bool OutputReservations::taken(const fs::path& path, const std::string& task_name) const
{
    // The link itself counts, as for get_unique_filename.
    std::error_code ec;
    const auto type = fs::symlink_status(path, ec).type();
    if (type != fs::file_type::not_found && type != fs::file_type::none)
        return true;
    return std::any_of(by_task_.begin(), by_task_.end(),
                       [&](const auto& entry) { return entry.first != task_name && entry.second == path; });
}

fs::path OutputReservations::free_name(const fs::path& folder, const std::string& save_name,
                                       const std::string& task_name) const
{
    fs::path candidate = folder / path_from_utf8(save_name + ".mp4");
    for (long long n = 1; taken(candidate, task_name); ++n)
        candidate = folder / path_from_utf8(fmt::format("{} ({}).mp4", save_name, n));
    return candidate;
}

fs::path OutputReservations::reserve(const fs::path& folder, const std::string& save_name, const std::string& task_name)
{
    by_task_.erase(task_name);
    fs::path path = free_name(folder, save_name, task_name);
    by_task_[task_name] = path;
    return path;
}

std::optional<fs::path> OutputReservations::reserved(const std::string& task_name) const
{
    const auto found = by_task_.find(task_name);
    return found == by_task_.end() ? std::nullopt : std::optional<fs::path>(found->second);
}

void OutputReservations::release(const std::string& task_name)
{
    by_task_.erase(task_name);
}

} // namespace larkspan
