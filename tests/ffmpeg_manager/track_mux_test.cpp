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
#include <regex>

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

// SRT read with nothing of the code under test.
std::vector<ChoiceSite::Cue> read_srt(const std::string& text)
{
    static const std::regex cue(
        R"((\d+):(\d\d):(\d\d),(\d{3}) --> (\d+):(\d\d):(\d\d),(\d{3})\r?\n([\s\S]*?)(?:\r?\n\r?\n|$))");
    const auto seconds = [](const std::smatch& m, int at) {
        return std::stoi(m[at]) * 3600 + std::stoi(m[at + 1]) * 60 + std::stoi(m[at + 2]) +
               std::stoi(m[at + 3]) / 1000.0;
    };
    std::vector<ChoiceSite::Cue> cues;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), cue); it != std::sregex_iterator(); ++it)
        cues.push_back({seconds(*it, 1), seconds(*it, 5), std::regex_replace((*it)[9].str(), std::regex("\r"), "")});
    return cues;
}

// Each expected cue, and nothing else, at its time within a frame.
::testing::AssertionResult same_cues(const std::vector<ChoiceSite::Cue>& got,
                                     const std::vector<ChoiceSite::Cue>& expected, double offset, double frame)
{
    if (got.size() != expected.size())
        return ::testing::AssertionFailure() << got.size() << " cues, the source has " << expected.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double start = got[i].start - offset;
        const double end = got[i].end - offset;
        if (got[i].text != expected[i].text || std::abs(start - expected[i].start) > frame ||
            std::abs(end - expected[i].end) > frame)
            return ::testing::AssertionFailure()
                   << "cue " << i << ": \"" << got[i].text << "\" " << start << " -> " << end << ", the source has \""
                   << expected[i].text << "\" " << expected[i].start << " -> " << expected[i].end;
    }
    return ::testing::AssertionSuccess();
}

double first_video_time(const fs::path& file)
{
    const auto json =
        nlohmann::json::parse(run(system_ffprobe(), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                     "packet=pts_time", "-of", "json", file.string()}));
    double first = 1e9;
    for (const auto& packet : json.at("packets"))
        first = std::min(first, std::stod(packet.value("pts_time", "1e9")));
    return first;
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
    const double video_start = first_video_time(output);
    const double source_video_start = static_cast<double>(site.video_start_ticks) / MPEGTS_CLOCK;
    for (std::size_t i = 0; i < site.subtitles.size(); ++i) {
        const auto in_mp4 = read_srt(
            run(ffmpeg, {"-v", "error", "-i", output.string(), "-map", "0:s:" + std::to_string(i), "-f", "srt", "-"}));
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
