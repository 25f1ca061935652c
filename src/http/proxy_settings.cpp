#include "http/proxy_settings.h"

#include "config/config_manager.h"
#include "i18n/i18n.h"
#include "utils/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

namespace larkspan::http {

namespace {

constexpr std::array<std::string_view, 4> PROXY_SCHEMES = {"http", "https", "socks5", "socks5h"};

struct Authority {
    std::string scheme; // lower case; empty when none was written
    bool has_credentials = false;
    std::string host; // IPv6 without brackets
    std::string port; // as written; empty when none
    std::string rest; // path, query and fragment
};

Authority split_url(std::string_view url)
{
    Authority parts;
    if (const std::size_t colon = url.find("://"); colon != std::string_view::npos) {
        parts.scheme = to_lower(url.substr(0, colon));
        url.remove_prefix(colon + 3);
    }
    const std::size_t end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, end);
    parts.rest = end == std::string_view::npos ? std::string() : std::string(url.substr(end));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        parts.has_credentials = true;
        authority.remove_prefix(at + 1);
    }
    std::size_t port_colon = authority.rfind(':');
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        parts.host = std::string(authority.substr(1, close == std::string_view::npos ? close : close - 1));
        port_colon = close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':'
                         ? close + 1
                         : std::string_view::npos;
    } else {
        parts.host = std::string(authority.substr(0, port_colon));
    }
    if (port_colon != std::string_view::npos) {
        parts.port = std::string(authority.substr(port_colon + 1));
    }
    return parts;
}

bool is_port(std::string_view text)
{
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

std::string host_port(const Authority& parts)
{
    if (parts.host.empty()) {
        return {};
    }
    const std::string host = parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
    const std::string port = !parts.port.empty() ? parts.port : parts.scheme == "https" ? "443" : "1080";
    return host + ":" + port;
}

// An http or https proxy (curl takes an address without a scheme as http).
bool speaks_http(std::string_view proxy_url)
{
    const std::string scheme = split_url(trim(proxy_url)).scheme;
    return scheme.empty() || scheme == "http" || scheme == "https";
}

std::optional<std::string> first_set(const EnvironmentLookup& environment, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (auto value = environment(name); value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

// The proxy curl takes from the environment for a URL of this scheme.
std::optional<std::string> environment_proxy(const EnvironmentLookup& environment, const std::string& scheme)
{
    // curl reads http_proxy in lower case only (an HTTP_PROXY could come from
    // a CGI request's "Proxy:" header).
    auto proxy = scheme == "https" ? first_set(environment, {"https_proxy", "HTTPS_PROXY"})
                                   : first_set(environment, {"http_proxy"});
    return proxy ? proxy : first_set(environment, {"all_proxy", "ALL_PROXY"});
}

std::optional<std::uint32_t> ipv4(std::string_view text)
{
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || value > 255 || end == text.data()) {
            return std::nullopt;
        }
        address = (address << 8) | value;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (part < 3) {
            if (!text.starts_with('.')) {
                return std::nullopt;
            }
            text.remove_prefix(1);
        }
    }
    return text.empty() ? std::optional(address) : std::nullopt;
}

// An IPv4 entry with an optional "/bits" prefix length.
bool ipv4_entry_matches(std::string_view entry, std::uint32_t host)
{
    const std::size_t slash = entry.find('/');
    const auto network = ipv4(entry.substr(0, slash));
    int bits = 32;
    if (slash != std::string_view::npos) {
        const std::string_view text = entry.substr(slash + 1);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bits);
        if (error != std::errc() || end != text.data() + text.size() || bits < 0 || bits > 32) {
            return false;
        }
    }
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return network && (*network & mask) == (host & mask);
}

bool entry_matches(std::string_view entry, std::string_view host)
{
    if (entry == "*") {
        return true;
    }
    if (const auto address = ipv4(host)) {
        return ipv4_entry_matches(entry, *address);
    }
    if (entry.starts_with('[') && entry.ends_with(']')) {
        entry = entry.substr(1, entry.size() - 2);
    }
    while (entry.starts_with('.')) {
        entry.remove_prefix(1);
    }
    if (entry.ends_with('.')) {
        entry.remove_suffix(1);
    }
    if (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    const std::string name = to_lower(host);
    const std::string wanted = to_lower(entry);
    return !wanted.empty() && (name == wanted || (name.size() > wanted.size() && name.ends_with("." + wanted)));
}

} // namespace

ProxyMode proxy_mode_from_text(std::string_view text)
{
    if (text == "none") {
        return ProxyMode::None;
    }
    return text == "manual" ? ProxyMode::Manual : ProxyMode::System;
}

std::string_view proxy_mode_text(ProxyMode mode)
{
    switch (mode) {
    case ProxyMode::None:
        return "none";
    case ProxyMode::Manual:
        return "manual";
    case ProxyMode::System:
        break;
    }
    return "system";
}

ProxySettings proxy_settings_from(const ConfigManager& config)
{
    const auto text = [&](const char* key) {
        const auto value = config.get(key);
        return value.is_string() ? value.get<std::string>() : std::string();
    };
    return ProxySettings{proxy_mode_from_text(text("proxy_mode")), text("proxy_url"), text("proxy_user"),
                         text("proxy_password")};
}

std::optional<std::string> validate_proxy_url(std::string_view url)
{
    const Authority parts = split_url(trim(url));
    const bool scheme_known =
        std::find(PROXY_SCHEMES.begin(), PROXY_SCHEMES.end(), parts.scheme) != PROXY_SCHEMES.end();
    if (!scheme_known || parts.host.empty() || !is_port(parts.port) || parts.has_credentials ||
        (!parts.rest.empty() && parts.rest != "/")) {
        // The address may hold a password: only its host and port are named.
        return i18n()("proxy_url_invalid", {{"proxy", host_port(parts)}});
    }
    return std::nullopt;
}

EnvironmentLookup process_environment()
{
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
}

CurlProxyOptions curl_proxy_options(const ProxySettings& settings, const EnvironmentLookup& environment,
                                    std::string_view url)
{
    CurlProxyOptions options;
    switch (settings.mode) {
    case ProxyMode::None:
        options.proxy = "";
        options.no_proxy = "*";
        return options;
    case ProxyMode::Manual:
        if (auto refusal = validate_proxy_url(settings.url)) {
            options.refusal = std::move(refusal);
            return options;
        }
        options.proxy = names_resolved_by_proxy(trim(settings.url));
        options.no_proxy = "";
        options.shown = proxy_host_port(settings.url);
        options.forwards = speaks_http(settings.url);
        if (!settings.user.empty()) {
            options.user = settings.user;
            options.password = settings.password;
            options.sends_credentials = true;
        }
        return options;
    case ProxyMode::System:
        break;
    }
    const Authority target = split_url(url);
    const auto proxy = environment_proxy(environment, target.scheme);
    const auto no_proxy = first_set(environment, {"no_proxy", "NO_PROXY"});
    if (proxy && !(no_proxy && no_proxy_matches(*no_proxy, target.host))) {
        options.shown = proxy_host_port(*proxy);
        options.forwards = speaks_http(*proxy);
        options.sends_credentials = split_url(trim(*proxy)).has_credentials;
        // curl keeps applying no_proxy itself to an address set this way.
        if (std::string resolving = names_resolved_by_proxy(trim(*proxy)); resolving != trim(*proxy)) {
            options.proxy = std::move(resolving);
        }
    }
    return options;
}

std::string names_resolved_by_proxy(std::string_view proxy_url)
{
    const std::size_t colon = proxy_url.find("://");
    if (colon == std::string_view::npos || to_lower(proxy_url.substr(0, colon)) != "socks5") {
        return std::string(proxy_url);
    }
    return "socks5h" + std::string(proxy_url.substr(colon));
}

ProxyAddress split_proxy_credentials(std::string_view text)
{
    text = trim(text);
    const std::size_t scheme_end = text.find("://");
    const std::size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t authority_end = text.find_first_of("/?#", authority_start);
    const std::string_view authority = text.substr(authority_start, authority_end - authority_start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return {std::string(text), {}, {}};
    }
    const std::string_view user_info = authority.substr(0, at);
    const std::size_t colon = user_info.find(':');
    ProxyAddress address;
    address.url = std::string(text.substr(0, authority_start)) + std::string(text.substr(authority_start + at + 1));
    address.user = percent_decode(user_info.substr(0, colon));
    if (colon != std::string_view::npos) {
        address.password = percent_decode(user_info.substr(colon + 1));
    }
    return address;
}

std::string proxy_host_port(std::string_view proxy_url)
{
    return host_port(split_url(trim(proxy_url)));
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host)
{
    while (!no_proxy.empty()) {
        const std::size_t end = no_proxy.find_first_of(", \t");
        const std::string_view entry = no_proxy.substr(0, end);
        if (!entry.empty() && entry_matches(entry, host)) {
            return true;
        }
        no_proxy = end == std::string_view::npos ? std::string_view() : no_proxy.substr(end + 1);
    }
    return false;
}

} // namespace larkspan::http
