#pragma once
// Which entries of a master playlist a task takes.
#include "m3u8_handler/playlist_parser.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkspan {

// The first variant of the greatest bandwidth; a missing one counts as 0.
// `variants` must not be empty.
const PlaylistVariant& best_variant(const std::vector<PlaylistVariant>& variants);

// Every variant in the order of choice: greatest bandwidth first, the order
// written among equals. best_variant is the first.
std::vector<const PlaylistVariant*> ranked_variants(const std::vector<PlaylistVariant>& variants);

// "5.2 Mb/s", "12 Mb/s", "800 kb/s": one decimal at most.
std::string bit_rate_text(std::uint64_t bits_per_second);

// The quality as a user names it: "1080p" from RESOLUTION's height, else the
// bandwidth ("2.5 Mb/s", "800 kb/s"), else the URI as written.
std::string quality_label(const PlaylistVariant& variant);

// Of the AUDIO renditions in `group`: the one marked DEFAULT=YES, else the
// first with AUTOSELECT=YES, else the first; absent when the group has none.
const PlaylistRendition* choose_audio_rendition(const std::vector<PlaylistRendition>& renditions,
                                                const std::string& group);

} // namespace larkspan
