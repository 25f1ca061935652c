/*
 * Builds the FFmpeg arguments that copy a merged MP4 while adding and naming tracks, and corrects
 * the enabled marks of the file that run produced. track_mux_input makes the inputs, maps and
 * per-stream options, and track_mux_arguments puts them into a whole command line.
 * apply_default_marks needs the finished output, so it comes after the FFmpeg run. All of them
 * match by position: entry i of `audio` or `subtitles` describes the i-th track of that kind.
 */
#include "ffmpeg_manager/track_mux.h"

#include "ffmpeg_manager/mp4_tracks.h"
#include "utils/helper.h"
#include "utils/language_tag.h"

#include <fmt/format.h>

#include <algorithm>

namespace larkspan {

namespace {

// `index` counts the output's streams of one kind, not all streams: type 'a', index 1 and language
// "en" give "-metadata:s:a:1 language=eng".
void add_metadata(std::vector<std::string>& args, char type, std::size_t index, const TrackMetadata& metadata)
{
    const std::string stream = fmt::format("{}:{}", type, index);
    const std::string language = metadata.language ? mp4_language_code(*metadata.language) : "und";
    args.insert(args.end(), {"-metadata:s:" + stream, "language=" + language});
    if (!metadata.title.empty()) {
        args.insert(args.end(), {"-metadata:s:" + stream, "title=" + metadata.title});
        args.insert(args.end(), {"-metadata:s:" + stream, "handler_name=" + metadata.title});
    }
    std::string disposition = metadata.is_default ? "default" : "";
    if (metadata.forced) {
        disposition += disposition.empty() ? "forced" : "+forced";
    }
    // Both marks together give "default+forced". "0" is passed when there is none, since FFmpeg
    // would otherwise take over the input stream's disposition.
    args.insert(args.end(), {"-disposition:" + stream, disposition.empty() ? "0" : disposition});
}

} // namespace

MergeInput track_mux_input(const std::filesystem::path& merged, const std::vector<TrackMetadata>& audio,
                           const std::vector<SubtitleFile>& subtitles)
{
    // -copyts is a global option, so the subtitle inputs added below keep their times as well.
    MergeInput input{{"-copyts", "-i", path_to_utf8(merged)}, false, {"-map", "0:v?", "-map", "0:a?"}};
    for (const SubtitleFile& subtitle : subtitles) {
        const bool webvtt = !subtitle.webvtt.empty();
        // FFmpeg applies "-f" to the next input only, so it is repeated before each file.
        input.arguments.insert(input.arguments.end(), {"-f", webvtt ? "webvtt" : "srt", "-i",
                                                       path_to_utf8(webvtt ? subtitle.webvtt : subtitle.srt)});
    }
    for (std::size_t i = 0; i < subtitles.size(); ++i) {
        // Input 0 is the merged file, so subtitle i is input i + 1: two subtitles give "1:s" and
        // "2:s". The order of the maps sets the output's order, which the "s:0", "s:1" options
        // below rely on.
        input.maps.insert(input.maps.end(), {"-map", fmt::format("{}:s", i + 1)});
    }
    // Has to come after "-c copy": for a stream that both match, the later option counts.
    input.output_options = {"-c:s", "mov_text"};
    for (std::size_t i = 0; i < audio.size(); ++i) {
        add_metadata(input.output_options, 'a', i, audio[i]);
    }
    for (std::size_t i = 0; i < subtitles.size(); ++i) {
        add_metadata(input.output_options, 's', i, subtitles[i].metadata);
    }
    return input;
}

bool apply_default_marks(const std::filesystem::path& output, const std::vector<TrackMetadata>& audio,
                         const std::vector<SubtitleFile>& subtitles)
{
    const auto layout = read_mp4_layout(output);
    if (!layout)
        return false;
    const bool sound_marked =
        std::any_of(audio.begin(), audio.end(), [](const TrackMetadata& m) { return m.is_default; });
    // Entries start absent, which leaves a track as it is: the picture, and tracks beyond the
    // lists given.
    std::vector<std::optional<bool>> enabled(layout->tracks.size());
    std::size_t sound = 0;
    std::size_t subtitle = 0;
    for (std::size_t i = 0; i < layout->tracks.size(); ++i) {
        // Sounds and subtitles are counted apart. Tracks vide, soun, soun, sbtl with sound
        // defaults {false, true} and an unmarked subtitle give {absent, false, true, false}.
        const std::string& handler = layout->tracks[i].handler;
        if (handler == "soun" && sound < audio.size()) {
            if (sound_marked)
                enabled[i] = audio[sound].is_default;
            ++sound;
        } else if ((handler == "sbtl" || handler == "text" || handler == "subt") && subtitle < subtitles.size()) {
            enabled[i] = subtitles[subtitle++].metadata.is_default;
        }
    }
    return set_mp4_tracks_enabled(output, enabled);
}

std::vector<std::string> track_mux_arguments(const std::filesystem::path& merged,
                                             const std::vector<TrackMetadata>& audio,
                                             const std::vector<SubtitleFile>& subtitles,
                                             const std::filesystem::path& output)
{
    const MergeInput input = track_mux_input(merged, audio, subtitles);
    // The "level" part puts each message's level in front of it, the form MergeLogReader reads.
    std::vector<std::string> args = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "level+info"};
    args.insert(args.end(), input.arguments.begin(), input.arguments.end());
    args.insert(args.end(), input.maps.begin(), input.maps.end());
    args.insert(args.end(), {"-c", "copy"});
    args.insert(args.end(), input.output_options.begin(), input.output_options.end());
    // The output's name ends the list, because FFmpeg applies output options to the file that
    // follows them.
    args.insert(args.end(), {"-f", "mp4", "-y", path_to_utf8(output)});
    return args;
}

} // namespace larkspan
