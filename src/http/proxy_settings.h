#pragma once
// How requests reach their servers: as the environment says (curl's own
// reading of http_proxy, https_proxy, all_proxy and no_proxy), directly, or
// through one proxy of the user's choice.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan {
class ConfigManager;
}

namespace larkspan::http {

enum class ProxyMode { System, None, Manual };

struct ProxySettings {
    ProxyMode mode = ProxyMode::System;
    // Manual only: "scheme://host:port" with the scheme http, https, socks5
    // or socks5h. Either SOCKS5 spelling has the proxy resolve the names.
    std::string url{};
    std::string user{};     // empty: no authentication
    std::string password{}; // a secret: never logged, never shown

    bool operator==(const ProxySettings&) const = default;
};

// "system", "none", "manual" as stored in the settings; any other text is
// System, the default.
ProxyMode proxy_mode_from_text(std::string_view text);
std::string_view proxy_mode_text(ProxyMode mode);

// The settings as stored ("proxy_mode", "proxy_url", "proxy_user",
// "proxy_password"); read anew for each request so a change applies to the
// next one.
ProxySettings proxy_settings_from(const ConfigManager& config);

// Nothing when `url` is a proxy address Manual can use; otherwise a
// catalogued text saying what is wrong. Credentials inside the address are
// refused: they belong in the user and password settings, which are never
// shown.
std::optional<std::string> validate_proxy_url(std::string_view url);

// Where an environment variable's value comes from; nothing when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment.
EnvironmentLookup process_environment();

// What the client sets on curl. Absent members stay curl's defaults, and an
// unset proxy leaves curl to read the environment itself.
struct CurlProxyOptions {
    std::optional<std::string> proxy;    // CURLOPT_PROXY ("" switches proxies off)
    std::optional<std::string> no_proxy; // CURLOPT_NOPROXY
    std::optional<std::string> user;     // CURLOPT_PROXYUSERNAME
    std::optional<std::string> password; // CURLOPT_PROXYPASSWORD
    // The proxy the request goes through, "host:port", for failure texts;
    // empty when it goes directly. Never holds credentials.
    std::string shown;
    // An http or https proxy: a plain http request goes to it whole, and it
    // may answer in the site's place.
    bool forwards = false;
    // The proxy is given a user and password (settings or the address).
    bool sends_credentials = false;
    // Manual with an address validate_proxy_url refuses: its text. The
    // request then fails without being sent.
    std::optional<std::string> refusal;
};

// System: nothing set; `shown` is the proxy curl picks from the environment
// for `url` (http_proxy for http, https_proxy or HTTPS_PROXY for https, then
// all_proxy or ALL_PROXY), unless no_proxy (or NO_PROXY) names the host; a
// socks5:// one is set as socks5h://. None: proxy "" and no_proxy "*".
// Manual: the address (socks5:// as socks5h://), no_proxy "" (the
// environment's list does not apply) and the credentials when a user is set.
CurlProxyOptions curl_proxy_options(const ProxySettings& settings, const EnvironmentLookup& environment,
                                    std::string_view url);

// The address with a socks5 scheme (any letter case) written socks5h: the
// proxy resolves the target's name, which this machine may not know or
// should not look up. Anything else unchanged.
std::string names_resolved_by_proxy(std::string_view proxy_url);

// A proxy address as a user writes it, "scheme://user:password@host:port",
// split into the address without credentials and the user and password
// percent-decoded octet by octet (they reach the proxy as those octets, UTF-8
// or not).
struct ProxyAddress {
    std::string url;
    std::string user;
    std::string password;
};
ProxyAddress split_proxy_credentials(std::string_view text);

// "host:port" of a proxy address (the scheme's default port when none is
// written; 1080 as curl takes it), without credentials; "" when it has no
// host.
std::string proxy_host_port(std::string_view proxy_url);

// curl's no_proxy rule: "*" matches every host; otherwise a comma- or
// blank-separated list of names (a leading dot ignored) that match the host
// itself and its subdomains, in any letter case, or IP addresses.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

} // namespace larkspan::http
