#pragma once
// Whether each supported browser would find our native host: the first
// manifest the browser looks at decides, as it does for the browser.
#include "browser_integration/browser_places.h"
#include "browser_integration/integration_system.h"

#include <filesystem>
#include <vector>

namespace larkspan {

class RegistryReader;

enum class HostSetup {
    ForUser,            // this user's manifest names our host
    ForAllUsers,        // a manifest for all users does
    NotSetUp,           // no manifest, or one that is not ours
    HostProgramMissing, // ours, but nothing is at the program it names
};

struct BrowserSetup {
    Browser browser = Browser::Chromium;
    HostSetup setup = HostSetup::NotSetUp;
    std::filesystem::path manifest;     // the manifest that decided, if any
    std::filesystem::path host_program; // the program it names, if ours
};

// One entry per supported browser, in their order. `registry` is read on
// Windows only and may be null elsewhere.
std::vector<BrowserSetup> host_setup_status(const IntegrationSystem& system, const RegistryReader* registry);

} // namespace larkspan
