#include "cli/settings_overrides.h"

#include "cli/progress_text.h"

#include "config/config_manager.h"
#include "http/proxy_settings.h"
#include "utils/helper.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace larkspan::cli {

std::optional<ProxyOverride> parse_proxy_option(const std::string& text, std::string& error)
{
    if (text == "none" || text == "system")
        return ProxyOverride{text, "", "", ""};
    // Not QUrl: it would turn percent-encoded octets that are not UTF-8 into
    // U+FFFD, and the proxy would be sent another password.
    http::ProxyAddress address = http::split_proxy_credentials(text);
    ProxyOverride proxy{"manual", std::move(address.url), std::move(address.user), std::move(address.password)};
    if (auto refusal = http::validate_proxy_url(proxy.url)) {
        error = *refusal;
        return std::nullopt;
    }
    return proxy;
}

std::optional<fs::path> output_folder(const CliOptions& options)
{
    if (options.directory)
        return options.directory;
    if (!options.output)
        return std::nullopt;
    std::error_code ec; // a name too long to look up is a file name
    if (fs::is_directory(*options.output, ec))
        return options.output;
    const fs::path parent = options.output->parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::optional<std::string> apply_overrides(ConfigManager& config, const CliOptions& options, SecretFilter& secrets)
{
    if (const auto folder = output_folder(options))
        config.set("download_dir", path_to_utf8(shown_path(*folder)));
    if (options.segments)
        config.set("concurrent_segments", *options.segments);
    config.set("max_retries", options.retries.value_or(DEFAULT_SEGMENT_ATTEMPTS));
    if (options.proxy) {
        std::string error;
        const auto proxy = parse_proxy_option(*options.proxy, error);
        if (!proxy)
            return "invalid value for --proxy: " + error;
        secrets.add(proxy->password);
        config.set_multiple({{"proxy_mode", proxy->mode},
                             {"proxy_url", proxy->url},
                             {"proxy_user", proxy->user},
                             {"proxy_password", proxy->password}});
    }
    if (options.limit_rate) {
        // Whole KB/s, rounded up so a small limit never becomes "no limit".
        const auto kbps =
            std::min<std::uint64_t>((*options.limit_rate + 1023) / 1024, ConfigManager::MAX_SPEED_LIMIT_KBPS);
        config.set("speed_limit_kbps", kbps);
    }
    return std::nullopt;
}

ChoicePreferences settings_preferences(const ConfigManager& config)
{
    const auto text = [&](const char* key) {
        const auto value = config.get(key);
        return value.is_string() ? value.get<std::string>() : std::string();
    };
    return parse_choice_preferences(text("preferred_quality"), text("preferred_languages"));
}

} // namespace larkspan::cli
