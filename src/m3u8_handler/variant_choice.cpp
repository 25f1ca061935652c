#include "m3u8_handler/variant_choice.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace larkspan {

const PlaylistVariant& best_variant(const std::vector<PlaylistVariant>& variants)
{
    return *ranked_variants(variants).front();
}

std::vector<const PlaylistVariant*> ranked_variants(const std::vector<PlaylistVariant>& variants)
{
    std::vector<const PlaylistVariant*> ranked;
    ranked.reserve(variants.size());
    for (const auto& variant : variants) {
        ranked.push_back(&variant);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const PlaylistVariant* a, const PlaylistVariant* b) {
        return a->bandwidth.value_or(0) > b->bandwidth.value_or(0);
    });
    return ranked;
}

std::string quality_label(const PlaylistVariant& variant)
{
    if (variant.height && *variant.height > 0) {
        return std::to_string(*variant.height) + "p";
    }
    if (variant.bandwidth && *variant.bandwidth > 0) {
        return bit_rate_text(*variant.bandwidth);
    }
    return variant.uri;
}

std::string bit_rate_text(std::uint64_t bits_per_second)
{
    const double bits = static_cast<double>(bits_per_second);
    if (bits >= 1e6) {
        return fmt::format("{:g} Mb/s", std::round(bits / 1e5) / 10);
    }
    return fmt::format("{:g} kb/s", std::round(bits / 1e2) / 10);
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
