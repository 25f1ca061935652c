#pragma once
// Sets the native host up for this user in every supported browser: the
// per-user manifest folders on Linux and macOS, our own folder plus the
// per-user registry keys on Windows.
#include "browser_integration/integration_system.h"

#include <filesystem>
#include <string>

namespace larkspan {

class RegistryWriter;

enum class InstallProblem {
    None,
    HostProgramMissing, // nothing at the host program's path
    NoPlace,            // the environment names no folder for the manifests
    WriteFailed,        // a folder, file or registry value could not be written
};

struct InstallOutcome {
    InstallProblem problem = InstallProblem::None;
    std::filesystem::path path; // what could not be found or written
    std::string detail;         // the system's reason, in the user's language

    bool ok() const { return problem == InstallProblem::None; }
};

// Writes every manifest whole or not at all (written beside and renamed over
// an earlier one); running it again rewrites the same. `registry` is used on
// Windows only and may be null elsewhere. Stops at the first failure.
InstallOutcome install_for_user(const IntegrationSystem& system, RegistryWriter* registry);

} // namespace larkspan
