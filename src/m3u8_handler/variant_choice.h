#pragma once
// Which entries of a master playlist a task takes.
#include "m3u8_handler/playlist_parser.h"

#include <optional>
#include <string>
#include <vector>

namespace larkspan {

// The first variant of the greatest bandwidth; a missing one counts as 0.
// `variants` must not be empty.
const PlaylistVariant& best_variant(const std::vector<PlaylistVariant>& variants);

// Of the AUDIO renditions in `group`: the one marked DEFAULT=YES, else the
// first with AUTOSELECT=YES, else the first; absent when the group has none.
const PlaylistRendition* choose_audio_rendition(const std::vector<PlaylistRendition>& renditions,
                                                const std::string& group);

} // namespace larkspan
