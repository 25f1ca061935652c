#pragma once
// Whether a folder can take downloads, asked before the settings keep it:
// a folder that is missing, is a file, or refuses a new file would only fail
// at the next download.
#include <filesystem>
#include <string>

namespace larkspan {

enum class FolderProblem { NONE, MISSING, UNREADABLE, NOT_A_FOLDER, NOT_WRITABLE };

struct FolderCheck {
    FolderProblem problem = FolderProblem::NONE;
    std::string detail; // the system's words, for the log
};

// Creates and removes a small file in the folder to find out.
FolderCheck check_download_folder(const std::filesystem::path& folder);

// The catalogue key that tells the user; empty for NONE.
const char* folder_problem_key(FolderProblem problem);

} // namespace larkspan
