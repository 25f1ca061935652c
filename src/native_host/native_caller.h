#pragma once
// Who started the host. Chromium-family browsers pass the calling
// extension's origin ("chrome-extension://ID/", on Windows followed by
// --parent-window=N); Firefox passes the manifest's path and the add-on's ID.
#include <string>
#include <vector>

namespace larkspan {

enum class NativeCaller {
    Ours,
    Foreign,
    // No argument at all: someone ran the program by hand.
    Nobody,
};

// `arguments`: the command line without the program's name.
NativeCaller native_caller(const std::vector<std::string>& arguments);

} // namespace larkspan
