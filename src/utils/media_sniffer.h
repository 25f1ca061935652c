#pragma once
// What the first bytes of a segment look like. A server that answers 200
// with an error page (a CDN's soft error) must not pass as media: FFmpeg
// would skip the bytes it cannot read and still succeed.
#include <string>
#include <string_view>

namespace larkspan {

enum class ContentKind {
    MpegTs, // 0x47 sync bytes every 188 bytes
    Id3,    // an ID3 tag (packed audio with its timestamp)
    Adts,   // AAC in ADTS frames, or MPEG audio
    Ac3,    // AC-3 or E-AC-3 sync word
    Mp4Box, // an ISO BMFF box (fMP4 init or media segment)
    WebVtt,
    Image, // PNG, JPEG, GIF or BMP: no media, but may stand in front of some
    Empty,
    Html,
    Xml,
    Json,
    Text,
    Unknown,
};

ContentKind sniff_content(std::string_view head);
bool is_media_content(ContentKind kind);
// The kind in the user's language, e.g. "HTML page".
std::string content_kind_text(ContentKind kind);

// Segments disguised as pictures: an image in front of MPEG-TS, often under
// a .png or .jpg name. For a head that begins with an image, where the
// MPEG-TS behind it starts: the first position from `scan_from` on whose
// packet sync bytes (0x47 every 188 bytes) run for 8 packets, or to the end
// of a `whole` body. NeedMore: not found yet, `next` is where to go on once
// more bytes have come.
struct MediaBehindImage {
    enum class State { Found, NeedMore, None } state = State::None;
    std::size_t start = 0; // Found: the first byte of the MPEG-TS
    std::size_t next = 0;  // NeedMore: the scan's next position
};
MediaBehindImage find_media_behind_image(std::string_view head, bool whole, std::size_t scan_from = 0);

} // namespace larkspan
