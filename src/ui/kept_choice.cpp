#include "ui/kept_choice.h"

#include <algorithm>

namespace larkspan {

namespace {

KeptChoice::Rendition kept_rendition(const RenditionDescription& rendition)
{
    return {rendition.group_id, rendition.name, rendition.language};
}

bool is_kept(const std::vector<KeptChoice::Rendition>& kept, const RenditionDescription& rendition)
{
    return std::find(kept.begin(), kept.end(), kept_rendition(rendition)) != kept.end();
}

// The entries of `group` that were kept, in the group's order; `fallback`
// when some were kept but none of them is offered any more.
std::vector<std::string> kept_entries(const std::vector<const RenditionDescription*>& group,
                                      const std::vector<KeptChoice::Rendition>& kept, bool by_entry,
                                      const std::vector<std::string>& fallback)
{
    std::vector<std::string> entries;
    for (const RenditionDescription* rendition : group) {
        if (is_kept(kept, *rendition)) {
            entries.push_back(by_entry ? choice_entry(group, *rendition) : rendition->uri.value_or(std::string()));
        }
    }
    return entries.empty() && !kept.empty() ? fallback : entries;
}

} // namespace

std::optional<KeptChoice> keep_choice(const PresentationDescription& description, const PresentationChoice& choice)
{
    const auto variant = std::find_if(description.variants.begin(), description.variants.end(),
                                      [&](const VariantDescription& v) { return v.uri == choice.variant_uri; });
    if (variant == description.variants.end()) {
        return std::nullopt;
    }
    KeptChoice kept{variant->width, variant->height, variant->bandwidth, {}, {}, choice.also_save_srt};
    for (const std::string& uri : choice.audio_uris) {
        if (const RenditionDescription* rendition = chosen_audio(description, *variant, uri)) {
            kept.audio.push_back(kept_rendition(*rendition));
        }
    }
    for (const std::string& uri : choice.subtitle_uris) {
        if (const RenditionDescription* rendition = chosen_subtitles(description, *variant, uri)) {
            kept.subtitles.push_back(kept_rendition(*rendition));
        }
    }
    return kept;
}

const VariantDescription* kept_variant(const PresentationDescription& description, const KeptChoice& kept)
{
    const auto same_size = [&](const VariantDescription& v) {
        return v.width == kept.width && v.height == kept.height;
    };
    const VariantDescription* same_picture = nullptr;
    for (const VariantDescription& variant : description.variants) {
        if (same_size(variant) && variant.bandwidth == kept.bandwidth) {
            return &variant;
        }
        if (same_size(variant) && same_picture == nullptr) {
            same_picture = &variant;
        }
    }
    return same_picture;
}

PresentationChoice kept_for_variant(const PresentationDescription& description, const VariantDescription& variant,
                                    const KeptChoice& kept, const PresentationChoice& preselected)
{
    PresentationChoice choice;
    choice.variant_uri = variant.uri;
    choice.audio_uris = kept_entries(description.audio_of(variant), kept.audio, true, preselected.audio_uris);
    choice.subtitle_uris =
        kept_entries(description.subtitles_of(variant), kept.subtitles, false, preselected.subtitle_uris);
    choice.also_save_srt = kept.also_save_srt;
    return choice;
}

} // namespace larkspan
