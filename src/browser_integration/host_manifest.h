#pragma once
// The host manifest that tells a browser where the native host is and which
// extension may start it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan {

// Chromium-family browsers name extensions by origin, Firefox by add-on ID.
enum class ManifestKind { Chromium, Firefox };

// "io.larkspan.larkspan.json": browsers look the host up by this file name.
std::string host_manifest_file_name();

// The manifest's JSON text for the host program at `host_program` (an
// absolute path, as the system writes it), naming exactly our extension.
std::string host_manifest_json(ManifestKind kind, std::string_view host_program);

// The host program that `text` names when it is our host's manifest of this
// kind and lets our extension in; nothing for another host's or a broken one.
std::optional<std::string> manifest_host_program(std::string_view text, ManifestKind kind);

} // namespace larkspan
