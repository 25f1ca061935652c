#pragma once
// What --list prints: one line per variant, rendition and closed-captions
// entry (or the media playlist's length), "kind key=value ..." in the order
// the playlist gives them (variants best first); names are quoted. With
// --json, one object with the same members.
#include "m3u8_handler/presentation_description.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace larkspan::cli {

std::vector<std::string> listing_lines(const PresentationDescription& description);
nlohmann::ordered_json listing_json(const PresentationDescription& description);

} // namespace larkspan::cli
