// Tests write the settings file under HOME. When the program is run by hand
// rather than through ctest (which gives it a fresh HOME), point HOME at a
// scratch folder before anything reads it, so the real one is never touched.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const bool home_guarded = [] {
    const char* home = std::getenv("HOME");
    const std::string build = LARKSPAN_BINARY_DIR;
    if (home != nullptr && std::string(home).rfind(build, 0) == 0) {
        return false;
    }
    auto scratch = std::filesystem::temp_directory_path() / "larkspan-ui-dialogs-home";
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    setenv("HOME", scratch.c_str(), 1);
    return true;
}();

} // namespace
