// The playlist reader: the parser alone, then the handler's parse with a fixed
// base URL; every byte range it accepts can be fetched. A master playlist's chosen variant is "fetched" from the offline
// client, which serves a small media playlist, and checked against the
// first variant of the greatest bandwidth, and its audio rendition with it.
#include "m3u8_handler/m3u8_handler.h"
#include "m3u8_handler/playlist_parser.h"
#include "support/fuzz_support.h"

#include <cstdint>
#include <string>

using namespace larkspan;

namespace {

const std::string BASE_URL = "https://media.example.com/v/master.m3u8?t=1";
const std::string VARIANT_BODY = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:4.0,\nseg-0.ts\n";

const PlaylistVariant* best_variant(const Playlist& playlist)
{
    const PlaylistVariant* best = nullptr;
    for (const auto& variant : playlist.variants) {
        if (!best || variant.bandwidth.value_or(0) > best->bandwidth.value_or(0)) {
            best = &variant;
        }
    }
    return best;
}

// DEFAULT=YES, else AUTOSELECT=YES, else the first, among the AUDIO
// renditions of the group.
const PlaylistRendition* reference_rendition(const Playlist& playlist, const std::string& group)
{
    for (const char* mark : {"DEFAULT", "AUTOSELECT", ""}) {
        for (const auto& r : playlist.renditions) {
            if (r.type != "AUDIO" || r.group_id != group)
                continue;
            const std::string_view wanted(mark);
            if (wanted.empty() || (wanted == "DEFAULT" ? r.is_default : r.autoselect))
                return &r;
        }
    }
    return nullptr;
}

// The downloader can fetch every range a playlist is accepted with.
void check_range(const std::optional<ByteRange>& range)
{
    fuzz::check(!range || range->length >= 1, "an accepted byte range is not empty");
    fuzz::check(!range || range->offset <= UINT64_MAX - range->length, "an accepted byte range ends within 64 bits");
}

void check_media_result(const Playlist& playlist, const ParseResult& result)
{
    fuzz::check(result.first.size() == playlist.segments.size(), "one record per segment");
    for (const auto& segment : result.first) {
        check_range(segment.byte_range);
        if (segment.init)
            check_range(segment.init->byte_range);
    }
    const SequenceNumber first = playlist.media_sequence.value_or(SequenceNumber{0});
    for (std::size_t i = 0; i < result.first.size(); ++i) {
        fuzz::check(result.first[i].sequence == *first.plus(i), "sequence = media sequence + position");
        fuzz::check(!result.first[i].sequence.is_negative(), "no negative sequence numbers");
        fuzz::check(result.first[i].key.has_value() == (playlist.segments[i].key != nullptr), "key carried");
    }
    fuzz::check(result.second == (result.first.empty() ? std::nullopt : result.first.front().key),
                "encryption info is the first segment's key");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_logs();
    fuzz::serve(VARIANT_BODY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<Playlist> playlist;
    try {
        playlist = parse_playlist(text);
    } catch (const PlaylistError&) {
    }

    static const M3U8Handler handler;
    fuzz::clear_requests();
    try {
        const ParseResult result = handler.parse_m3u8(text, BASE_URL);
        fuzz::check(playlist.has_value(), "the handler accepts only what the parser accepts");
        if (const PlaylistVariant* best = playlist->is_master ? best_variant(*playlist) : nullptr) {
            const PlaylistRendition* audio =
                best->audio_group ? reference_rendition(*playlist, *best->audio_group) : nullptr;
            const bool audio_playlist = audio && audio->uri;
            fuzz::check(fuzz::requested_urls().size() == (audio_playlist ? 2u : 1u),
                        "the variant fetched, and its audio rendition's playlist");
            fuzz::check(fuzz::requested_urls().front() == M3U8Handler::absolute_uri(BASE_URL, best->uri),
                        "the first variant of the greatest bandwidth");
            fuzz::check(!audio_playlist ||
                            fuzz::requested_urls().back() == M3U8Handler::absolute_uri(BASE_URL, *audio->uri),
                        "the group's default, else autoselected, else first audio rendition");
            fuzz::check(result.first.size() == 1, "the variant's segments");
        } else {
            fuzz::check(fuzz::requested_urls().empty(), "a media playlist fetches nothing");
            check_media_result(*playlist, result);
        }
    } catch (const PlaylistError&) {
        // The contract: text that is no usable playlist fails with a playlist error.
    }
    return 0;
}
