#pragma once
// WebVTT as HLS serves subtitles: segments of cues, each segment's times tied
// to the media's MPEG-TS clock by X-TIMESTAMP-MAP; and the SRT and WebVTT
// text a joined track is written as.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

struct WebVttCue {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string settings; // as written after the end time, e.g. "align:start line:0"
    std::string text;     // the payload's lines joined by "\n", markup as written

    friend bool operator==(const WebVttCue&, const WebVttCue&) = default;
};

// X-TIMESTAMP-MAP=MPEGTS:<90 kHz time>,LOCAL:<cue time>: the cue time LOCAL
// is shown at the media's MPEG-TS time MPEGTS.
struct TimestampMap {
    std::uint64_t mpegts = 0;
    std::int64_t local_ms = 0;

    friend bool operator==(const TimestampMap&, const TimestampMap&) = default;
};

struct WebVttSegment {
    bool has_header = false; // began with "WEBVTT"; cues are read without it too
    std::optional<TimestampMap> timestamp_map;
    std::vector<WebVttCue> cues; // in the order written
};

// Reads a segment as WebVTT readers do, leniently: any line end, a
// byte-order mark, NOTE, STYLE and REGION blocks, cue identifiers (whatever
// they begin with); only an empty line ends a cue. A block whose timing line
// cannot be read is skipped, as is an unreadable X-TIMESTAMP-MAP. Never
// throws.
WebVttSegment parse_webvtt(std::string_view text);

// "hh:mm:ss.ttt" (hours of any length) or "mm:ss.ttt"; a comma for the dot
// and fewer or more digits of fraction are read too. Absent otherwise.
std::optional<std::int64_t> parse_webvtt_time(std::string_view text);

// The payload as SRT shows it: <i>, <b> and <u> kept (without classes),
// other tags (voices, classes, ruby, timestamps) dropped, character
// references decoded, a "<" of the text followed by an invisible word
// joiner (SRT readers would take "<word>" for a tag), and no line without
// anything to see (it would end the cue).
std::string srt_text(std::string_view payload);
// The same as WebVTT with no markup beyond <i>, <b> and <u>: "&", "<" and
// ">" of the text written as references.
std::string plain_webvtt_text(std::string_view payload);

// Numbered from 1, "00:01:02,500 --> 00:01:04,000"; cues whose text is
// empty in SRT are left out.
std::string format_srt(const std::vector<WebVttCue>& cues);
// The cues as plain WebVTT (plain_webvtt_text, no settings), what FFmpeg's
// WebVTT reader takes as it was meant; empty cues are left out.
std::string format_plain_webvtt(const std::vector<WebVttCue>& cues);
// "WEBVTT", then each cue with its settings and markup.
std::string format_webvtt(const std::vector<WebVttCue>& cues);

} // namespace larkspan
