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
    if (folder.empty() || !std::filesystem::exists(folder, ec)) {
        return {FolderProblem::MISSING, ec ? ec.message() : std::string()};
    }
    if (!std::filesystem::is_directory(folder, ec)) {
        return {FolderProblem::NOT_A_FOLDER, ec ? ec.message() : std::string()};
    }
    // Permission bits do not tell (ACLs, read-only mounts, root): try it.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto probe = folder / (".larkspan-write-check-" + std::to_string(stamp));
    {
        errno = 0;
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "x";
        out.close();
        if (!out) {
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
