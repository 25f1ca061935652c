/*
 * Tests a folder step by step: it exists, its status can be read, it is a directory, and a probe
 * file can be written in it. The first failure decides the FolderProblem, which folder_problem_key
 * turns into a message key.
 */
#include "ui/folder_check.h"

#include "utils/helper.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

namespace larkspan {

FolderCheck check_download_folder(const std::filesystem::path& folder)
{
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    // Comes before the ec test, because a missing path may set ec as well.
    if (folder.empty() || status.type() == std::filesystem::file_type::not_found) {
        return {FolderProblem::MISSING, {}};
    }
    if (ec) {
        // A name too long, a folder on the way that may not be entered…
        return {FolderProblem::UNREADABLE, path_to_utf8(folder) + ": " + ec.message()};
    }
    if (!std::filesystem::is_directory(status)) {
        return {FolderProblem::NOT_A_FOLDER, {}};
    }
    // Permission bits do not tell (ACLs, read-only mounts, root): try it.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The clock count makes a clash with an existing file unlikely; trunc would empty such a file.
    const auto probe = folder / (".larkspan-write-check-" + std::to_string(stamp));
    {
        errno = 0;
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "x";
        // The byte may sit in the buffer until now, so a failed write may show only after close().
        out.close();
        if (!out) {
            // Saved before remove() can change it.
            const int error = errno;
            std::filesystem::remove(probe, ec);
            return {FolderProblem::NOT_WRITABLE,
                    path_to_utf8(folder) + ": " + std::error_code(error, std::generic_category()).message()};
        }
    }
    std::filesystem::remove(probe, ec);
    return {};
}

const char* folder_problem_key(FolderProblem problem)
{
    switch (problem) {
    case FolderProblem::MISSING:
        return "download_dir_not_found";
    case FolderProblem::UNREADABLE:
        return "download_dir_unreadable";
    case FolderProblem::NOT_A_FOLDER:
        return "download_dir_not_folder";
    case FolderProblem::NOT_WRITABLE:
        return "download_dir_not_writable";
    case FolderProblem::NONE:
        break;
    }
    return "";
}

} // namespace larkspan
