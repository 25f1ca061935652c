// Subtitles downloaded beside the picture land where the picture has them:
// across a discontinuity (each run through its own X-TIMESTAMP-MAP), near
// the 33-bit wrap, never past the picture's end; literal "<" and ">" text
// survives in the MP4 and the .srt; two tracks of one language become two
// files without replacing one the download did not make; and only the
// tracks marked DEFAULT are default.
#include "engine_fixture.h"
#include "hls_site.h"
#include "support/choice_site.h"

#include <QProcess>
#include <QStringList>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace larkspan;
using namespace larkspan::test;

namespace {

constexpr double FRAME = 1.0 / 25;
constexpr std::uint64_t WRAP = std::uint64_t{1} << 33;

std::string run_tool(const fs::path& program, const QStringList& args)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(program.string()), args);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        throw std::runtime_error(program.string() + " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput().toStdString();
}

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

std::string read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A run of picture and sound (25 fps, 2-s segments) whose MPEG-TS clock
// starts near `ts_offset` seconds (taken modulo 2^33 by the muxer).
struct SourceRun {
    std::vector<std::string> segments; // bodies
    std::uint64_t first_frame = 0;     // 90 kHz, 33 bits: the first picture's time
};

SourceRun make_source_run(double ts_offset, int seconds)
{
    static TempDir dir{"lk-subtitle-runs"};
    const fs::path out = dir.path() / fmt::format("run_{}", std::llround(ts_offset * 1000));
    fs::create_directories(out);
    run_tool(system_ffmpeg(), {"-v",
                               "error",
                               "-y",
                               "-f",
                               "lavfi",
                               "-i",
                               "testsrc=size=160x120:rate=25",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=440:sample_rate=48000",
                               "-t",
                               QString::number(seconds),
                               "-c:v",
                               "libx264",
                               "-g",
                               "25",
                               "-pix_fmt",
                               "yuv420p",
                               "-c:a",
                               "aac",
                               "-output_ts_offset",
                               QString::number(ts_offset, 'f', 3),
                               "-f",
                               "hls",
                               "-hls_time",
                               "2",
                               "-hls_list_size",
                               "0",
                               "-hls_segment_filename",
                               q(out / "seg_%d.ts"),
                               q(out / "run.m3u8")});
    SourceRun run;
    for (int i = 0; i < seconds / 2; ++i)
        run.segments.push_back(read_text(out / fmt::format("seg_{}.ts", i)));
    // ffprobe unwraps: a picture shortly before the wrap reads negative.
    const auto packets = nlohmann::json::parse(
        run_tool(system_ffprobe(), {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts", "-of",
                                    "json", q(out / "seg_0.ts")}))["packets"];
    std::int64_t first = INT64_MAX;
    for (const auto& packet : packets)
        first = std::min<std::int64_t>(first, packet["pts"].get<std::int64_t>());
    run.first_frame = static_cast<std::uint64_t>((first % static_cast<std::int64_t>(WRAP) + WRAP) % WRAP);
    return run;
}

std::string vtt_segment(std::uint64_t mpegts, const std::string& local, const std::string& cues)
{
    return fmt::format("WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:{},LOCAL:{}\n\n{}", mpegts, local, cues);
}

// The picture's frames in the MP4, shown times in order.
std::vector<double> picture_times(const fs::path& mp4)
{
    const auto packets =
        nlohmann::json::parse(run_tool(system_ffprobe(), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                          "packet=pts_time", "-of", "json", q(mp4)}))["packets"];
    std::vector<double> times;
    for (const auto& packet : packets)
        times.push_back(std::stod(packet.value("pts_time", "0")));
    std::sort(times.begin(), times.end());
    return times;
}

double file_duration(const fs::path& mp4)
{
    const auto format = nlohmann::json::parse(run_tool(
        system_ffprobe(), {"-v", "error", "-show_entries", "format=duration", "-of", "json", q(mp4)}))["format"];
    return std::stod(format.value("duration", "0"));
}

std::vector<int> subtitle_defaults(const fs::path& mp4)
{
    const auto streams = nlohmann::json::parse(
        run_tool(system_ffprobe(), {"-v", "error", "-select_streams", "s", "-show_entries",
                                    "stream_disposition=default", "-of", "json", q(mp4)}))["streams"];
    std::vector<int> defaults;
    for (const auto& stream : streams)
        defaults.push_back(stream["disposition"].value("default", -1));
    return defaults;
}

// What is seen of cue texts: the word joiners that keep "<" text in SRT left out.
std::vector<ChoiceSite::Cue> visible(std::vector<ChoiceSite::Cue> cues)
{
    for (auto& cue : cues) {
        for (std::size_t at; (at = cue.text.find("\u2060")) != std::string::npos;)
            cue.text.erase(at, 3);
    }
    return cues;
}

// The cues of a saved .srt as FFmpeg's SRT reader reads them (a tag it does
// not know is dropped).
std::vector<ChoiceSite::Cue> srt_as_read(const fs::path& srt)
{
    return visible(read_srt(run_tool(system_ffmpeg(), {"-v", "error", "-i", q(srt), "-f", "srt", "-"})));
}

class SubtitleDownload : public EngineTest {
protected:
    // A master playlist of one variant and the subtitle renditions given
    // (NAME, LANGUAGE, DEFAULT, playlist body), all of them chosen.
    struct Rendition {
        std::string name;
        std::string language;
        bool is_default = false;
        std::string playlist;
    };
    TaskInfo download(const std::string& video_playlist, const std::vector<Rendition>& renditions,
                      const std::string& save_name)
    {
        std::string master = "#EXTM3U\n";
        for (std::size_t i = 0; i < renditions.size(); ++i) {
            const auto& r = renditions[i];
            master +=
                fmt::format("#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"{}\",LANGUAGE=\"{}\",DEFAULT={},"
                            "URI=\"subs_{}.m3u8\"\n",
                            r.name, r.language, r.is_default ? "YES" : "NO", i);
            site.add(fmt::format("/subs_{}.m3u8", i), r.playlist);
        }
        master += "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=160x120,SUBTITLES=\"subs\"\nvideo.m3u8\n";
        site.add("/master.m3u8", master);
        site.add("/video.m3u8", video_playlist);
        site.start();

        PresentationChoice choice;
        choice.variant_uri = site.url("/video.m3u8");
        for (std::size_t i = 0; i < renditions.size(); ++i)
            choice.subtitle_uris.push_back(site.url(fmt::format("/subs_{}.m3u8", i)));
        choice.also_save_srt = true;
        TaskOptions options;
        options.choice = choice;
        auto manager = make_manager();
        const std::string name =
            manager->create_task(site.url("/master.m3u8"), save_name, std::nullopt, std::nullopt, options);
        manager->start_task(name);
        return wait_until_finished(*manager, name);
    }

    // Serves the runs' segments; the playlist lists them with a discontinuity between runs.
    std::string serve_runs(const std::vector<SourceRun>& runs)
    {
        std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
        for (std::size_t r = 0; r < runs.size(); ++r) {
            if (r > 0)
                playlist += "#EXT-X-DISCONTINUITY\n";
            for (std::size_t s = 0; s < runs[r].segments.size(); ++s) {
                const std::string path = fmt::format("/v_{}_{}.ts", r, s);
                site.add(path, runs[r].segments[s]);
                playlist += "#EXTINF:2.000000,\n" + path.substr(1) + "\n";
            }
        }
        return playlist + "#EXT-X-ENDLIST\n";
    }

    HlsSite site;
};

// One discontinuity: the second run's cues through its own map; a cue past
// the picture's end cut there, one after it gone, the file as long as its
// picture; "&lt;three&gt;" shown as "<three>" in the MP4 and the .srt.
TEST_F(SubtitleDownload, AcrossADiscontinuityCutAtThePicturesEndWithLiteralBrackets)
{
    const SourceRun first = make_source_run(10.0, 4);
    const SourceRun second = make_source_run(1000.0, 4);
    const std::string video = serve_runs({first, second});
    const std::string subtitles =
        "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n"
        "#EXTINF:4.0,\ns_0.vtt\n#EXT-X-DISCONTINUITY\n#EXTINF:4.0,\ns_1.vtt\n#EXT-X-ENDLIST\n";
    site.add("/s_0.vtt", vtt_segment(first.first_frame, "00:00:00.000",
                                     "00:00:01.000 --> 00:00:02.000\none\n\n"
                                     "00:00:02.500 --> 00:00:03.500\n&lt;three&gt;\n\n"));
    // The second run's own clock: its first picture is at cue time 4 s.
    site.add("/s_1.vtt", vtt_segment(second.first_frame, "00:00:04.000",
                                     "00:00:06.000 --> 00:00:07.000\nsix\n\n"
                                     "00:00:07.500 --> 00:00:09.500\npast the end\n\n"
                                     "00:00:09.000 --> 00:00:10.000\nafter the end\n\n"));
    const TaskInfo task = download(video, {{"English", "en", false, subtitles}}, "across");
    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;

    const auto frames = picture_times(task.output_file);
    ASSERT_EQ(frames.size(), 200u);
    const double first_start = frames.front();
    const double second_start = frames[100];
    const double picture_end = frames.back() + FRAME;
    EXPECT_NEAR(second_start, 4.0, 0.1);
    const std::vector<ChoiceSite::Cue> expected = {
        {first_start + 1.0, first_start + 2.0, "one"},
        {first_start + 2.5, first_start + 3.5, "<three>"},
        {second_start + 2.0, second_start + 3.0, "six"},
        {second_start + 3.5, picture_end, "past the end"},
    };
    EXPECT_TRUE(same_cues(mp4_subtitle_cues(task.output_file, 0), expected, 0, FRAME));
    const fs::path srt = downloads.path() / "across.en.srt";
    EXPECT_TRUE(same_cues(srt_as_read(srt), expected, 0, FRAME)) << read_text(srt);
    EXPECT_NEAR(file_duration(task.output_file), picture_end, FRAME);
    // The playlist marks no track DEFAULT.
    EXPECT_EQ(subtitle_defaults(task.output_file), std::vector<int>{0});
}

// The picture begins a second before the 33-bit MPEG-TS clock wraps.
TEST_F(SubtitleDownload, NearTheMpegTsWrap)
{
    const SourceRun run = make_source_run(static_cast<double>(WRAP) / 90000 - 2.4, 4);
    ASSERT_GT(run.first_frame, WRAP - 2 * 90000) << "the fixture does not begin before the wrap";
    const std::string subtitles = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                                  "#EXTINF:4.0,\ns_0.vtt\n#EXT-X-ENDLIST\n";
    site.add("/s_0.vtt", vtt_segment(run.first_frame, "00:00:00.000",
                                     "00:00:00.500 --> 00:00:00.900\nbefore the wrap\n\n"
                                     "00:00:02.000 --> 00:00:03.000\nafter it\n\n"));
    const TaskInfo task = download(serve_runs({run}), {{"English", "en", true, subtitles}}, "wrap");
    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    const double start = first_picture_time(task.output_file);
    const std::vector<ChoiceSite::Cue> expected = {{start + 0.5, start + 0.9, "before the wrap"},
                                                   {start + 2.0, start + 3.0, "after it"}};
    EXPECT_TRUE(same_cues(mp4_subtitle_cues(task.output_file, 0), expected, 0, FRAME));
    EXPECT_TRUE(same_cues(srt_as_read(downloads.path() / "wrap.en.srt"), expected, 0, FRAME));
}

// "English" and "English (SDH)": two files; a file of the first one's name
// that the download did not make stays as it was; the log names the files
// made; only the track marked DEFAULT is default.
TEST_F(SubtitleDownload, TwoTracksOfOneLanguage)
{
    const fs::path foreign = downloads.path() / "pair.en.srt";
    {
        std::ofstream out(foreign, std::ios::binary);
        out << "not the download's\n";
    }
    const SourceRun run = make_source_run(10.0, 4);
    // A brace too: FFmpeg's WebVTT reader would have the MP4 show "\{".
    auto subtitles = [&](const std::string& name, const std::string& text) {
        site.add("/" + name + ".vtt",
                 vtt_segment(run.first_frame, "00:00:00.000", "00:00:01.000 --> 00:00:02.000\n" + text + "\n\n"));
        return "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:4.0,\n" + name +
               ".vtt\n#EXT-X-ENDLIST\n";
    };
    const TaskInfo task = download(serve_runs({run}),
                                   {{"English", "en", false, subtitles("plain", "plain")},
                                    {"English (SDH)", "en", true, subtitles("described", "{described} &lt;sigh&gt;")}},
                                   "pair");
    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;

    EXPECT_EQ(read_text(foreign), "not the download's\n");
    std::string lines;
    for (const auto& line : task.detail_lines.to_vector())
        lines += line + "\n";
    const struct {
        const char* file;
        const char* text;
    } saved[] = {{"pair.en.2.srt", "plain"}, {"pair.en.3.srt", "{described} <sigh>"}};
    for (std::size_t i = 0; i < std::size(saved); ++i) {
        const auto& s = saved[i];
        const auto in_mp4 = visible(mp4_subtitle_cues(task.output_file, static_cast<int>(i)));
        ASSERT_EQ(in_mp4.size(), 1u) << s.file;
        EXPECT_EQ(in_mp4[0].text, s.text) << s.file;
        const auto cues = srt_as_read(downloads.path() / s.file);
        ASSERT_EQ(cues.size(), 1u) << s.file;
        EXPECT_EQ(cues[0].text, s.text) << s.file;
        EXPECT_NE(lines.find(s.file), std::string::npos) << lines;
    }
    EXPECT_EQ(subtitle_defaults(task.output_file), (std::vector<int>{0, 1}));
}

} // namespace
