#include "m3u8_handler/variant_choice.h"

namespace larkspan {

const PlaylistVariant& best_variant(const std::vector<PlaylistVariant>& variants)
{
    const PlaylistVariant* best = &variants.front();
    for (const auto& variant : variants) {
        if (variant.bandwidth.value_or(0) > best->bandwidth.value_or(0)) {
            best = &variant;
        }
    }
    return *best;
}

const PlaylistRendition* choose_audio_rendition(const std::vector<PlaylistRendition>& renditions,
                                                const std::string& group)
{
    const PlaylistRendition* first = nullptr;
    const PlaylistRendition* autoselect = nullptr;
    for (const auto& rendition : renditions) {
        if (rendition.type != "AUDIO" || rendition.group_id != group) {
            continue;
        }
        if (rendition.is_default) {
            return &rendition;
        }
        if (!autoselect && rendition.autoselect) {
            autoselect = &rendition;
        }
        if (!first) {
            first = &rendition;
        }
    }
    return autoselect ? autoselect : first;
}

} // namespace larkspan
