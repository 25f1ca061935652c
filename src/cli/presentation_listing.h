#pragma once
// What --list prints: an aligned table with a row per variant (best
// first), rendition and closed-captions entry, what a download takes
// marked and the option value that picks each row; or the media playlist's
// length. Control characters come escaped. With --json, one object with the
// playlist's members.
#include "m3u8_handler/presentation_choice.h"
#include "m3u8_handler/presentation_description.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace larkspan::cli {

std::vector<std::string> listing_lines(const PresentationDescription& description,
                                       const ChoicePreferences& preferences = {});
nlohmann::ordered_json listing_json(const PresentationDescription& description);

} // namespace larkspan::cli
