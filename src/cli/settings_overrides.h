#pragma once
// The settings the command line's options override, in memory only: the
// process's settings store is read-only, so nothing is written back.
#include "cli/cli_options.h"
#include "cli/secret_filter.h"
#include "m3u8_handler/presentation_choice.h"

#include <optional>
#include <string>

namespace larkspan {
class ConfigManager;
}

namespace larkspan::cli {

// The proxy option as the settings store it: "none", "system", or an
// address whose user and password move to their own settings.
struct ProxyOverride {
    std::string mode; // "none", "system", "manual"
    std::string url;
    std::string user;
    std::string password;
};
// Nothing and the catalogued text in `error` when the address is refused.
std::optional<ProxyOverride> parse_proxy_option(const std::string& text, std::string& error);

// Applies the options' folder, segments, retries, proxy and speed limit.
// The proxy and the speed limit reach the engine through the settings it
// reads for each task and request. Returns the text of a usage error.
std::optional<std::string> apply_overrides(ConfigManager& config, const CliOptions& options, SecretFilter& secrets);

// The folder the options name for the output; nothing: the settings'.
std::optional<std::filesystem::path> output_folder(const CliOptions& options);

// The settings' preferences for what to take from a master playlist.
ChoicePreferences settings_preferences(const ConfigManager& config);

} // namespace larkspan::cli
