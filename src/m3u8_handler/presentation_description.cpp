#include "m3u8_handler/presentation_description.h"

#include "i18n/i18n.h"
#include "m3u8_handler/m3u8_handler.h"
#include "m3u8_handler/playlist_parser.h"
#include "m3u8_handler/variant_choice.h"
#include "utils/language_tag.h"
#include "utils/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace larkspan {

namespace {

constexpr std::string_view SEPARATOR = " · ";

struct KnownCodec {
    std::string_view prefix; // lower case, up to the first dot or whole
    std::string_view name;
    bool video;
};

constexpr KnownCodec KNOWN_CODECS[] = {
    {"avc1", "H.264", true},   {"avc3", "H.264", true}, {"hvc1", "H.265", true},    {"hev1", "H.265", true},
    {"av01", "AV1", true},     {"vp09", "VP9", true},   {"mp4a.40.", "AAC", false}, {"mp4a.69", "MP3", false},
    {"mp4a.6b", "MP3", false}, {"ac-3", "AC-3", false}, {"ec-3", "E-AC-3", false},
};

const KnownCodec* known_codec(std::string_view codec)
{
    const std::string lower = to_lower(trim(codec));
    for (const KnownCodec& known : KNOWN_CODECS) {
        if (!lower.starts_with(known.prefix)) {
            continue;
        }
        // "avc1.64001f" and "avc1", never "avc10"
        const std::size_t end = known.prefix.size();
        if (known.prefix.ends_with('.') || lower.size() == end || lower[end] == '.') {
            return &known;
        }
    }
    return nullptr;
}

std::vector<std::string_view> split_codecs(std::string_view codecs)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= codecs.size();) {
        const std::size_t comma = std::min(codecs.find(',', start), codecs.size());
        if (const std::string_view part = trim(codecs.substr(start, comma - start)); !part.empty()) {
            parts.push_back(part);
        }
        start = comma + 1;
    }
    return parts;
}

void add_once(std::vector<std::string>& names, std::string name)
{
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(std::move(name));
    }
}

std::string joined(const std::vector<std::string>& names, std::string_view separator)
{
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : std::string(separator)) + name;
    }
    return text;
}

// The names of the variant's codecs of one kind: video, or all others.
std::vector<std::string> codec_names_of(const PlaylistVariant& variant, bool video)
{
    std::vector<std::string> names;
    const std::string codecs = variant.codecs.value_or("");
    for (const std::string_view codec : split_codecs(codecs)) {
        const KnownCodec* known = known_codec(codec);
        if ((known && known->video) == video) {
            add_once(names, codec_name(codec));
        }
    }
    return names;
}

std::string base_label(const PlaylistVariant& variant)
{
    std::vector<std::string> parts;
    if (variant.width && variant.height) {
        parts.push_back(fmt::format("{}×{}", *variant.width, *variant.height));
    }
    const auto rate = variant.average_bandwidth ? variant.average_bandwidth : variant.bandwidth;
    if (rate && *rate > 0) {
        parts.push_back(bit_rate_text(*rate));
    }
    std::vector<std::string> codecs = codec_names_of(variant, true);
    if (codecs.empty()) {
        codecs = codec_names_of(variant, false); // a variant of sound alone
    }
    if (!codecs.empty()) {
        parts.push_back(joined(codecs, ", "));
    }
    return parts.empty() ? variant.uri : joined(parts, SEPARATOR);
}

std::string frame_rate_text(double rate)
{
    return fmt::format("{:g} fps", std::round(rate * 1000) / 1000);
}

std::vector<std::string> variant_labels(const std::vector<const PlaylistVariant*>& variants)
{
    std::vector<std::string> labels;
    std::map<std::string, int> uses;
    for (const PlaylistVariant* variant : variants) {
        labels.push_back(base_label(*variant));
        ++uses[labels.back()];
    }
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const auto sound = codec_names_of(*variants[i], false);
        const bool alike = uses[labels[i]] > 1;
        if (alike && !sound.empty() && !codec_names_of(*variants[i], true).empty()) {
            labels[i] += std::string(SEPARATOR) + joined(sound, ", ");
        }
        if (variants[i]->frame_rate && *variants[i]->frame_rate > 30) {
            labels[i] += std::string(SEPARATOR) + frame_rate_text(*variants[i]->frame_rate);
        }
    }
    return labels;
}

VariantDescription describe_variant(const PlaylistVariant& variant, const std::string& base_url)
{
    VariantDescription description;
    description.uri = M3U8Handler::absolute_uri(base_url, variant.uri);
    description.width = variant.width;
    description.height = variant.height;
    description.bandwidth = variant.bandwidth;
    description.average_bandwidth = variant.average_bandwidth;
    const std::string codecs = variant.codecs.value_or("");
    description.sound_only = !codecs.empty();
    for (const std::string_view codec : split_codecs(codecs)) {
        description.codecs.push_back(codec_name(codec));
        const KnownCodec* known = known_codec(codec);
        description.sound_only = description.sound_only && known && !known->video;
        description.names_video = description.names_video || (known && known->video);
    }
    description.frame_rate = variant.frame_rate;
    description.audio_group = variant.audio_group;
    description.subtitles_group = variant.subtitles_group;
    description.closed_captions_group = variant.closed_captions_group;
    return description;
}

std::string language_name_of(const std::optional<std::string>& language)
{
    return language && !trim(*language).empty() ? language_name_in(*language, i18n().language()) : std::string();
}

RenditionDescription describe_rendition(const PlaylistRendition& rendition, const std::string& base_url)
{
    RenditionDescription description;
    description.group_id = rendition.group_id;
    description.name = rendition.name;
    description.language = rendition.language;
    description.language_name = language_name_of(rendition.language);
    description.is_default = rendition.is_default;
    description.autoselect = rendition.autoselect;
    description.forced = rendition.forced;
    if (rendition.uri && !rendition.uri->empty()) {
        description.uri = M3U8Handler::absolute_uri(base_url, *rendition.uri);
    }
    description.channels = rendition.channels;
    description.characteristics = rendition.characteristics;
    return description;
}

void describe_master(const Playlist& playlist, const std::string& base_url, PresentationDescription& description)
{
    const auto ranked = ranked_variants(playlist.variants);
    const auto labels = variant_labels(ranked);
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        description.variants.push_back(describe_variant(*ranked[i], base_url));
        description.variants.back().label = labels[i];
    }
    for (const PlaylistRendition& rendition : playlist.renditions) {
        if (rendition.type == "AUDIO") {
            description.audio.push_back(describe_rendition(rendition, base_url));
        } else if (rendition.type == "SUBTITLES") {
            description.subtitles.push_back(describe_rendition(rendition, base_url));
        } else if (rendition.type == "CLOSED-CAPTIONS") {
            description.closed_captions.push_back(
                ClosedCaptionsDescription{rendition.group_id, rendition.name, rendition.language,
                                          language_name_of(rendition.language), rendition.instream_id});
        }
    }
}

MediaDescription describe_media(const Playlist& playlist)
{
    MediaDescription media;
    for (const PlaylistSegment& segment : playlist.segments) {
        media.duration += segment.duration;
    }
    media.segment_count = playlist.segments.size();
    media.live = !playlist.ended && playlist.playlist_type != "VOD";
    return media;
}

template <typename T>
std::vector<const T*> in_group(const std::vector<T>& items, const std::optional<std::string>& group)
{
    std::vector<const T*> found;
    for (const T& item : items) {
        if (group && item.group_id == *group) {
            found.push_back(&item);
        }
    }
    return found;
}

// A name that only names the language gives way to its name in the
// interface language; one that names it in any of its names needs no more.
std::string name_with_language(const std::string& name, const std::optional<std::string>& language,
                               const std::string& language_name)
{
    if (language_name.empty()) {
        return name;
    }
    const std::string& tag = *language;
    if (name.empty() || track_label(name, tag, i18n().language()) == language_name) {
        return language_name;
    }
    const std::string lower = to_lower(name);
    for (const std::string& known : {language_name, language_display_name(tag), language_name_in(tag, "en_US")}) {
        if (lower.find(to_lower(known)) != std::string::npos) {
            return name;
        }
    }
    return name + " (" + language_name + ")";
}

} // namespace

std::vector<const RenditionDescription*> PresentationDescription::audio_of(const VariantDescription& variant) const
{
    return in_group(audio, variant.audio_group);
}

std::vector<const RenditionDescription*> PresentationDescription::subtitles_of(const VariantDescription& variant) const
{
    return in_group(subtitles, variant.subtitles_group);
}

std::vector<const ClosedCaptionsDescription*>
PresentationDescription::closed_captions_of(const VariantDescription& variant) const
{
    return in_group(closed_captions, variant.closed_captions_group);
}

PresentationDescription describe_playlist(std::string_view text, const std::string& base_url)
{
    const Playlist playlist = parse_playlist(text);
    PresentationDescription description;
    description.url = base_url;
    if (playlist.is_master && !playlist.variants.empty()) {
        describe_master(playlist, base_url, description);
    } else {
        description.media = describe_media(playlist);
    }
    return description;
}

PresentationDescription describe_address(const M3U8Handler& handler, const std::string& url)
{
    const M3U8Handler::FetchedPlaylist fetched = handler.fetch_playlist(url);
    PresentationDescription description = describe_playlist(fetched.text, fetched.final_url);
    description.url = url;
    return description;
}

std::string codec_name(std::string_view codec)
{
    const KnownCodec* known = known_codec(codec);
    return known ? std::string(known->name) : std::string(trim(codec));
}

std::string variant_label(const PlaylistVariant& variant)
{
    return variant_labels({&variant}).front();
}

std::string rendition_label(const RenditionDescription& rendition)
{
    return name_with_language(rendition.name, rendition.language, rendition.language_name);
}

std::string closed_captions_label(const ClosedCaptionsDescription& captions)
{
    return name_with_language(captions.name, captions.language, captions.language_name) + std::string(SEPARATOR) +
           i18n()("closed_captions_in_video");
}

std::optional<std::uint64_t> estimated_size(const VariantDescription& variant, double duration_seconds)
{
    const auto rate = variant.average_bandwidth ? variant.average_bandwidth : variant.bandwidth;
    if (!rate || *rate == 0 || !(duration_seconds > 0) || !std::isfinite(duration_seconds)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(*rate) * duration_seconds / 8.0));
}

} // namespace larkspan
