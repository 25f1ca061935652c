// Subtitles from an HLS site end up in the MP4 where the picture has them.
#include "ffmpeg_manager/track_mux.h"
#include "m3u8_handler/subtitle_track.h"
#include "m3u8_handler/webvtt.h"
#include "support/choice_site.h"
#include "support/ffmpeg_fixtures.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace fs = std::filesystem;
using namespace larkspan;
using namespace larkspan::test;

namespace {

std::string run(const fs::path& program, const std::vector<std::string>& arguments)
{
    QStringList args;
    for (const auto& argument : arguments)
        args << QString::fromStdString(argument);
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(program.string()), args);
    if (!process.waitForStarted(-1) || !process.waitForFinished(120000) || process.exitCode() != 0)
        throw std::runtime_error(program.string() + " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput().toStdString();
}

TEST(TrackMux, SubtitlesLandOnThePicturesTimelineWithTheirNames)
{
    const fs::path ffmpeg = system_ffmpeg();
    ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not installed";
    const ChoiceSite& site = choice_site();
    TempDir dir;

    // The 720p picture, the English sound and the commentary (no language).
    // The MP4's 0 is where the source's clock begins, its earliest stream.
    const fs::path merged = dir / "merged.mp4";
    run(ffmpeg, {"-v", "error", "-i", site.source.string(), "-map", "0:v:1", "-map", "0:a:0", "-map", "0:a:2", "-c",
                 "copy", merged.string()});
    const auto format =
        nlohmann::json::parse(run(system_ffprobe(), {"-v", "error", "-show_entries", "format=start_time", "-of", "json",
                                                     site.source.string()}))["format"];
    const double source_start = std::stod(format.value("start_time", "0"));
    const auto origin = static_cast<std::uint64_t>(std::llround(source_start * MPEGTS_CLOCK));

    std::vector<SubtitleFile> files;
    for (const auto& subtitles : site.subtitles) {
        std::vector<WebVttSegment> segments;
        for (const auto& path : subtitles.segment_paths)
            segments.push_back(parse_webvtt(site.bodies.at(path)));
        files.push_back({dir / (subtitles.language + ".srt"), {subtitles.language, subtitles.name, false, false}});
        write_file(files.back().srt, format_srt(join_subtitle_segments(segments, origin)));
    }
    files[0].metadata.is_default = true;
    files[1].metadata.forced = true;
    const fs::path output = dir / "out.mp4";
    run(ffmpeg,
        track_mux_arguments(merged, {{"en", "English", true, false}, {std::nullopt, "Commentary", false, false}}, files,
                            output));

    const double frame = 1.0 / site.variants[1].frame_rate;
    const double video_start = first_picture_time(output);
    const double source_video_start = static_cast<double>(site.video_start_ticks) / MPEGTS_CLOCK;
    for (std::size_t i = 0; i < site.subtitles.size(); ++i) {
        const auto in_mp4 = mp4_subtitle_cues(output, static_cast<int>(i));
        EXPECT_TRUE(same_cues(in_mp4, site.subtitles[i].cues, video_start, frame)) << site.subtitles[i].name;
        // The file saved beside it: times from the merged file's 0.
        const double srt_offset = source_video_start - source_start;
        EXPECT_TRUE(same_cues(read_srt(read_file(files[i].srt)), site.subtitles[i].cues, srt_offset, 0.001))
            << site.subtitles[i].name;
    }

    const auto streams =
        nlohmann::json::parse(run(system_ffprobe(), {"-v", "error", "-show_entries",
                                                     "stream=codec_type,codec_name:stream_tags=language,handler_name:"
                                                     "stream_disposition=default,forced",
                                                     "-of", "json", output.string()}))["streams"];
    ASSERT_EQ(streams.size(), 5u);
    const struct {
        const char* type;
        const char* language;
        const char* title;
        int is_default;
        int forced;
    } expected[] = {
        {"audio", "eng", "English", 1, 0},
        {"audio", "und", "Commentary", 0, 0},
        {"subtitle", "eng", "English", 1, 0},
        {"subtitle", "fra", "Français", 0, 1},
    };
    EXPECT_EQ(streams[0]["codec_type"], "video");
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& stream = streams[i + 1];
        EXPECT_EQ(stream["codec_type"], expected[i].type) << i;
        EXPECT_EQ(stream["tags"]["language"], expected[i].language) << i;
        EXPECT_EQ(stream["tags"]["handler_name"], expected[i].title) << i;
        EXPECT_EQ(stream["disposition"]["default"], expected[i].is_default) << i;
        EXPECT_EQ(stream["disposition"]["forced"], expected[i].forced) << i;
    }
    EXPECT_EQ(streams[3]["codec_name"], "mov_text");
}

} // namespace
