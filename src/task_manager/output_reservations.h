#pragma once
// Output names promised to running tasks before their files exist: a task
// names the file it will write from the start of its download ("lecture
// (1).mp4"), and no other task may pick that name meanwhile. Only the names
// are kept here; the file is claimed on disk when the merge is placed. Not
// locked: the manager's output claim lock guards it.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace larkspan {

class OutputReservations {
public:
    // The first of "NAME.mp4", "NAME (1).mp4", ... in `folder` that nothing
    // on disk holds and no other task has reserved.
    std::filesystem::path free_name(const std::filesystem::path& folder, const std::string& save_name,
                                    const std::string& task_name) const;
    // free_name, now reserved for the task (in place of an earlier one).
    std::filesystem::path reserve(const std::filesystem::path& folder, const std::string& save_name,
                                  const std::string& task_name);
    std::optional<std::filesystem::path> reserved(const std::string& task_name) const;
    void release(const std::string& task_name);

private:
    bool taken(const std::filesystem::path& path, const std::string& task_name) const;

    std::map<std::string, std::filesystem::path> by_task_; // one per running task
};

} // namespace larkspan
