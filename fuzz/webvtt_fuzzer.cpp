// The subtitle reader: a WebVTT segment read, mapped onto a timeline at two
// origins (one just past the 33-bit wrap) and joined; the joined track keeps
// its times in order and never shows one text twice at once, and what is
// written as WebVTT reads back as the same cues.
#include "m3u8_handler/subtitle_track.h"
#include "m3u8_handler/webvtt.h"
#include "support/fuzz_support.h"

#include <cstdint>
#include <map>
#include <string>

using namespace larkspan;

namespace {

void check_track(const std::vector<WebVttCue>& cues)
{
    std::map<std::pair<std::string, std::string>, std::int64_t> shown_until;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        fuzz::check(cues[i].start_ms >= 0 && cues[i].end_ms > cues[i].start_ms, "a cue lasts, from 0 on");
        fuzz::check(i == 0 || cues[i - 1].start_ms <= cues[i].start_ms, "cues in time order");
        auto& until = shown_until[{cues[i].text, cues[i].settings}];
        fuzz::check(until == 0 || until + 1 < cues[i].start_ms, "one text is never shown twice at once");
        until = cues[i].end_ms;
        const std::string srt = format_srt({cues[i]});
        fuzz::check(srt.empty() || srt.find("\n\n") == srt.size() - 2, "an SRT cue holds no empty line");
        const std::string vtt = plain_webvtt_text(cues[i].text);
        fuzz::check(vtt.find("\n\n") == std::string::npos && vtt.find("-->") == std::string::npos,
                    "a plain WebVTT payload holds no empty line and no arrow");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const WebVttSegment segment = parse_webvtt(text);
    fuzz::check(parse_webvtt(format_webvtt(segment.cues)).cues == segment.cues, "written cues read back the same");
    for (const std::uint64_t origin : {std::uint64_t{900000}, MPEGTS_WRAP - 1}) {
        check_track(join_subtitle_segments({segment, segment}, origin));
    }
    return 0;
}
