#pragma once
// What an address offers, read before anything is downloaded: a master
// playlist's variants and renditions, or a media playlist's length. The
// new-download dialog shows it; the choice made from it goes to the engine.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

class M3U8Handler;
struct PlaylistVariant;

struct VariantDescription {
    std::string uri; // absolute
    std::optional<std::uint64_t> width;
    std::optional<std::uint64_t> height;
    std::optional<std::uint64_t> bandwidth; // peak bits per second
    std::optional<std::uint64_t> average_bandwidth;
    std::vector<std::string> codecs; // as names, in the order written: "H.264", "AAC"
    bool sound_only = false;         // CODECS names sound codecs alone
    bool names_video = false;        // CODECS names a known picture codec
    std::optional<double> frame_rate;
    std::optional<std::string> audio_group;
    std::optional<std::string> subtitles_group;
    std::optional<std::string> closed_captions_group;
    // "1920×1080 · 5.2 Mb/s · H.264", "· 60 fps" after it above 30 frames a
    // second; two variants alike but for their sound name its codec too.
    std::string label;
};

// An EXT-X-MEDIA entry of type AUDIO or SUBTITLES.
struct RenditionDescription {
    std::string group_id;
    std::string name;
    std::optional<std::string> language; // as written
    std::string language_name;           // in the interface language ("德语"); empty without LANGUAGE
    bool is_default = false;
    bool autoselect = false;
    bool forced = false;
    std::optional<std::string> uri; // absolute; absent: the media is in the variant
    std::optional<std::string> channels;
    std::optional<std::string> characteristics;
};

// Captions carried in the video itself: nothing to download.
struct ClosedCaptionsDescription {
    std::string group_id;
    std::string name;
    std::optional<std::string> language;
    std::string language_name;
    std::optional<std::string> instream_id;
};

struct MediaDescription {
    double duration = 0.0; // seconds, the segments' EXTINF summed
    std::size_t segment_count = 0;
    bool live = false; // segments may still be added
};

struct PresentationDescription {
    std::string url; // as given
    // Best first: the greatest BANDWIDTH, the order written among equals;
    // the first is what a download takes when no choice is made.
    std::vector<VariantDescription> variants;
    std::vector<RenditionDescription> audio; // every group, in the order written
    std::vector<RenditionDescription> subtitles;
    std::vector<ClosedCaptionsDescription> closed_captions;
    std::optional<MediaDescription> media; // for a media playlist

    bool is_master() const { return !variants.empty(); }
    // The renditions of the variant's group, in the order written.
    std::vector<const RenditionDescription*> audio_of(const VariantDescription& variant) const;
    std::vector<const RenditionDescription*> subtitles_of(const VariantDescription& variant) const;
    std::vector<const ClosedCaptionsDescription*> closed_captions_of(const VariantDescription& variant) const;
};

// Describes playlist text; relative URIs resolve against `base_url`.
// Throws PlaylistError for text that is no playlist.
PresentationDescription describe_playlist(std::string_view text, const std::string& base_url);
// Fetches the address with the handler's headers (relative URIs resolve
// against where it was found) and describes it; a master playlist's
// variants are not fetched. Throws as the handler's fetch and parse do.
PresentationDescription describe_address(const M3U8Handler& handler, const std::string& url);

// "avc1.640028" -> "H.264", "hvc1..."/"hev1..." -> "H.265", "mp4a.40.2" ->
// "AAC", "ec-3" -> "E-AC-3", ...; a codec not known here as written.
std::string codec_name(std::string_view codec);

// "英语", "Commentary (英语)": the language in the interface language when the
// NAME only names it, else the NAME, with the language's name when
// the NAME does not say it already.
std::string rendition_label(const RenditionDescription& rendition);
// One variant's label, as it would stand alone (the running log names the variant taken).
std::string variant_label(const PlaylistVariant& variant);
// "English CC (English) · in the video"
std::string closed_captions_label(const ClosedCaptionsDescription& captions);

// Bytes the variant takes over `duration_seconds` (from its media playlist),
// by AVERAGE-BANDWIDTH, else BANDWIDTH; absent without either, or without a
// duration.
std::optional<std::uint64_t> estimated_size(const VariantDescription& variant, double duration_seconds);

} // namespace larkspan
