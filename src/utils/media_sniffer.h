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

} // namespace larkspan
