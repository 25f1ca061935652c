#include "browser_integration/host_status.h"

#include "browser_integration/host_manifest.h"
#include "browser_integration/registry_reader.h"
#include "utils/helper.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

// A manifest is a few hundred bytes; a bigger file is not ours.
constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024;

struct Candidate {
    fs::path manifest;
    bool for_user = false;
};

// The manifests the browser would look at, in its order: this user's first.
std::vector<Candidate> candidates(const IntegrationSystem& system, const ManifestPlaces& places,
                                  const RegistryReader* registry)
{
    std::vector<Candidate> found;
    if (system.os == OsKind::Windows) {
        if (registry == nullptr) {
            return found;
        }
        for (const RegistryHive hive : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
            if (const auto value = registry->default_value(hive, places.registry_key); value && !value->empty()) {
                found.push_back({path_from_utf8(*value), hive == RegistryHive::CurrentUser});
            }
        }
        return found;
    }
    found.push_back({places.user_manifest(), true});
    for (const fs::path& dir : places.system_dirs) {
        found.push_back({dir / host_manifest_file_name(), false});
    }
    return found;
}

std::optional<std::string> read_small_file(const fs::path& file)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > MAX_MANIFEST_BYTES) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BrowserSetup setup_of(const BrowserInfo& info, const IntegrationSystem& system, const RegistryReader* registry)
{
    BrowserSetup setup;
    setup.browser = info.browser;
    const ManifestPlaces places = manifest_places(info.browser, system.os, system.env, system.home);
    for (const Candidate& candidate : candidates(system, places, registry)) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate.manifest, ec)) {
            continue;
        }
        setup.manifest = candidate.manifest;
        const auto text = read_small_file(candidate.manifest);
        const auto program = text ? manifest_host_program(*text, info.kind) : std::nullopt;
        if (!program) {
            return setup; // the browser stops at this one too
        }
        setup.host_program = path_from_utf8(*program);
        if (!fs::is_regular_file(setup.host_program, ec)) {
            setup.setup = HostSetup::HostProgramMissing;
        } else {
            setup.setup = candidate.for_user ? HostSetup::ForUser : HostSetup::ForAllUsers;
        }
        return setup;
    }
    return setup;
}

} // namespace

std::vector<BrowserSetup> host_setup_status(const IntegrationSystem& system, const RegistryReader* registry)
{
    std::vector<BrowserSetup> status;
    for (const BrowserInfo& info : supported_browsers()) {
        status.push_back(setup_of(info, system, registry));
    }
    return status;
}

} // namespace larkspan
