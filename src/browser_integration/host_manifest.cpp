#include "browser_integration/host_manifest.h"

#include "browser_integration/extension_ids.h"

#include <nlohmann/json.hpp>

namespace larkspan {

namespace {

using Json = nlohmann::ordered_json;

const char* allowed_member(ManifestKind kind)
{
    return kind == ManifestKind::Chromium ? "allowed_origins" : "allowed_extensions";
}

std::string allowed_entry(ManifestKind kind)
{
    if (kind == ManifestKind::Chromium) {
        return "chrome-extension://" + std::string(CHROMIUM_EXTENSION_ID) + "/";
    }
    return std::string(FIREFOX_EXTENSION_ID);
}

} // namespace

std::string host_manifest_file_name()
{
    return std::string(NATIVE_HOST_NAME) + ".json";
}

std::string host_manifest_json(ManifestKind kind, std::string_view host_program)
{
    Json manifest = Json::object();
    manifest["name"] = std::string(NATIVE_HOST_NAME);
    manifest["description"] = "Hands the playlists that the browser finds over to Larkspan";
    manifest["path"] = std::string(host_program);
    manifest["type"] = "stdio";
    manifest[allowed_member(kind)] = Json::array({allowed_entry(kind)});
    return manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<std::string> manifest_host_program(std::string_view text, ManifestKind kind)
{
    const Json manifest = Json::parse(text, nullptr, false);
    if (!manifest.is_object()) {
        return std::nullopt;
    }
    const auto text_member = [&manifest](const char* name) -> std::optional<std::string> {
        const auto it = manifest.find(name);
        if (it == manifest.end() || !it->is_string()) {
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    if (text_member("name") != std::string(NATIVE_HOST_NAME) || text_member("type") != std::string("stdio")) {
        return std::nullopt;
    }
    const auto allowed = manifest.find(allowed_member(kind));
    if (allowed == manifest.end() || !allowed->is_array()) {
        return std::nullopt;
    }
    const std::string ours = allowed_entry(kind);
    for (const Json& entry : *allowed) {
        if (entry.is_string() && entry.get<std::string>() == ours) {
            return text_member("path");
        }
    }
    return std::nullopt;
}

} // namespace larkspan
