#pragma once
// What setting up the native host needs to know of the system it runs on,
// given rather than looked up, so tests can aim it at a folder of theirs.
#include "constants/platform.h"

#include <filesystem>
#include <string>

namespace larkspan {

struct IntegrationSystem {
    OsKind os = OsKind::Other;
    EnvLookup env;
    std::filesystem::path home;
    // The host program the manifests name: larkspan-host beside the running program.
    std::filesystem::path host_program;
};

// "larkspan-host", with ".exe" on Windows.
std::string host_program_name(OsKind os);

// This process's system, with the host program in `program_dir`.
IntegrationSystem current_integration_system(const std::filesystem::path& program_dir);

} // namespace larkspan
