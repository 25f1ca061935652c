#include "ffmpeg_manager/track_mux.h"

#include "utils/helper.h"
#include "utils/language_tag.h"

#include <fmt/format.h>

namespace larkspan {

namespace {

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
    args.insert(args.end(), {"-disposition:" + stream, disposition.empty() ? "0" : disposition});
}

} // namespace

std::vector<std::string> track_mux_arguments(const std::filesystem::path& merged,
                                             const std::vector<TrackMetadata>& audio,
                                             const std::vector<SubtitleFile>& subtitles,
                                             const std::filesystem::path& output)
{
    std::vector<std::string> args = {"-hide_banner", "-nostdin", "-nostats", "-loglevel",
                                     "level+info",   "-copyts",  "-i",       path_to_utf8(merged)};
    for (const SubtitleFile& subtitle : subtitles) {
        args.insert(args.end(), {"-f", "srt", "-i", path_to_utf8(subtitle.srt)});
    }
    args.insert(args.end(), {"-map", "0:v?", "-map", "0:a?"});
    for (std::size_t i = 0; i < subtitles.size(); ++i) {
        args.insert(args.end(), {"-map", fmt::format("{}:s", i + 1)});
    }
    args.insert(args.end(), {"-c", "copy", "-c:s", "mov_text"});
    for (std::size_t i = 0; i < audio.size(); ++i) {
        add_metadata(args, 'a', i, audio[i]);
    }
    for (std::size_t i = 0; i < subtitles.size(); ++i) {
        add_metadata(args, 's', i, subtitles[i].metadata);
    }
    args.insert(args.end(), {"-f", "mp4", "-y", path_to_utf8(output)});
    return args;
}

} // namespace larkspan
