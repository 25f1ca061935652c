#pragma once
// The HLS playlist reader: what the handler needs of a playlist, every URI
// as written (no base URL is applied here).
#include "m3u8_handler/segment_info.h"
#include "m3u8_handler/sequence_number.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

class PlaylistError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PlaylistKey {
    std::optional<std::string> method;
    std::optional<std::string> uri;
    std::optional<std::string> iv;
    std::optional<std::string> keyformat = std::nullopt;
};

struct PlaylistVariant {
    std::string uri;
    std::optional<std::uint64_t> bandwidth;
    std::optional<std::uint64_t> height = std::nullopt;    // of RESOLUTION=WxH
    std::optional<std::string> audio_group = std::nullopt; // AUDIO: the GROUP-ID of its audio renditions
    std::optional<std::uint64_t> width = std::nullopt;     // of RESOLUTION=WxH
    std::optional<std::uint64_t> average_bandwidth = std::nullopt;
    std::optional<std::string> codecs = std::nullopt; // as written, e.g. "avc1.64001f,mp4a.40.2"
    std::optional<double> frame_rate = std::nullopt;
    std::optional<std::string> subtitles_group = std::nullopt;
    // CLOSED-CAPTIONS=NONE leaves it absent.
    std::optional<std::string> closed_captions_group = std::nullopt;
};

// An EXT-X-MEDIA entry of a master playlist.
struct PlaylistRendition {
    std::string type; // "AUDIO", "VIDEO", "SUBTITLES", "CLOSED-CAPTIONS"
    std::string group_id;
    std::string name;
    std::optional<std::string> language;
    std::optional<std::string> uri; // absent: the media is in the variant itself
    bool is_default = false;
    bool autoselect = false;
    bool forced = false;
    // As written, e.g. "public.accessibility.describes-video".
    std::optional<std::string> characteristics = std::nullopt;
    std::optional<std::string> instream_id = std::nullopt; // CLOSED-CAPTIONS: "CC1" ... "SERVICE63"
    std::optional<std::string> channels = std::nullopt;    // as written, e.g. "2" or "16/JOC"
};

// "n" or "n@o" of EXT-X-BYTERANGE (and of EXT-X-MAP's BYTERANGE).
struct PlaylistByteRange {
    std::uint64_t length = 0;
    std::optional<std::uint64_t> offset;
};

struct PlaylistMap {
    std::string uri;
    std::optional<PlaylistByteRange> range;
    std::shared_ptr<const PlaylistKey> key; // the EXT-X-KEY in effect at the map
};

struct PlaylistSegment {
    std::string uri;
    double duration = 0.0;
    // The last EXT-X-KEY before it, shared by the segments it applies to.
    std::shared_ptr<const PlaylistKey> key;
    bool discontinuity = false; // an EXT-X-DISCONTINUITY stands before it
    // Offset resolved: one without "@o" continues the previous range of the
    // same resource.
    std::optional<ByteRange> range = std::nullopt;
    // The last EXT-X-MAP before it, shared by the segments it applies to.
    std::shared_ptr<const PlaylistMap> map = nullptr;
    // EXT-X-GAP: the server has no media for it; never to be requested.
    bool gap = false;
};

struct Playlist {
    bool is_master = false;                    // has EXT-X-STREAM-INF entries
    std::vector<PlaylistVariant> variants;     // in the order written
    std::vector<PlaylistRendition> renditions; // in the order written
    std::optional<SequenceNumber> media_sequence;
    std::optional<std::uint64_t> discontinuity_sequence; // EXT-X-DISCONTINUITY-SEQUENCE
    std::vector<PlaylistSegment> segments;
    bool ended = false;                       // EXT-X-ENDLIST: no segment will be added
    std::optional<std::string> playlist_type; // EXT-X-PLAYLIST-TYPE: "VOD" or "EVENT"
    std::optional<double> target_duration;
};

// Every segment carries a copy of the key in effect, so one long EXT-X-KEY over
// many segments costs their product: a few hundred kilobytes of playlist could
// ask for gigabytes. The copies' attribute text may be at most
// KEY_COPY_RATIO times the playlist's size, within the two bounds below (a
// day of 4-second segments under one 2 kB key URI still fits).
inline constexpr std::size_t KEY_COPY_RATIO = 128;
inline constexpr std::size_t MIN_KEY_COPY_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_KEY_COPY_BYTES = 64 * 1024 * 1024;
std::size_t key_copy_budget(std::size_t playlist_size);

// Accepts LF, CRLF or CR line ends, a leading byte-order mark, blank lines and
// unknown tags. Throws PlaylistError when the first non-blank line is not
// #EXTM3U, a tag that matters has a malformed value, a byte range could never
// be fetched (empty, or ending past 2^64 - 1), or the segments' key copies
// would exceed key_copy_budget.
Playlist parse_playlist(std::string_view text);

// Whether the first bytes of a body can begin a playlist: after a UTF-8
// byte-order mark and white space, "#EXTM3U". Undecided while they are too
// few to tell; Yes also for a UTF-16 or UTF-32 byte-order mark, which only
// the parse after decoding can judge.
enum class PlaylistStart { Undecided, Yes, No };
PlaylistStart playlist_start(std::string_view head);

// "n" or "n@o" with n at least 1 and n + o within 64 bits; absent otherwise.
std::optional<PlaylistByteRange> parse_byte_range(std::string_view text);

// An attribute list (RFC 8216 section 4.2) as name/value pairs in order;
// quoted values lose their quotes and may hold commas.
std::vector<std::pair<std::string, std::string>> parse_attribute_list(std::string_view text);

} // namespace larkspan
