// A presentation of several tracks (a picture and two much smaller sound
// tracks): the size estimated while it downloads is the sum of each track's
// own estimate, the percentage never goes back, and the running log names
// each segment's track and keeps one line per retrying segment. The file it
// will write is named from the start of the download.
#include "engine_fixture.h"
#include "support/local_http_server.h"

#include <QProcess>
#include <QStringList>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace larkspan;
using namespace larkspan::test;

namespace {

constexpr int SEGMENTS = 16;
constexpr int SEGMENT_SECONDS = 2;

std::string read_all(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sound alone, about 16 KB a segment: a tenth of the picture's bytes or less.
std::vector<fs::path> make_sound_segments(const fs::path& dir)
{
    fs::create_directories(dir);
    QProcess ffmpeg;
    ffmpeg.start(QString::fromStdString(system_ffmpeg().string()),
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  QString("sine=frequency=440:duration=%1").arg(SEGMENTS * SEGMENT_SECONDS), "-c:a", "aac", "-b:a",
                  "64k", "-f", "segment", "-segment_time", QString::number(SEGMENT_SECONDS), "-segment_format",
                  "mpegts", QString::fromStdString((dir / "seg_%03d.ts").string())});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    std::vector<fs::path> files;
    for (int i = 0;; ++i) {
        const fs::path file = dir / fmt::format("seg_{:03}.ts", i);
        if (!fs::exists(file))
            break;
        files.push_back(file);
    }
    return files;
}

std::string media_playlist(const std::vector<std::string>& names)
{
    std::string text =
        fmt::format("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:{}\n#EXT-X-MEDIA-SEQUENCE:0\n", SEGMENT_SECONDS);
    for (const auto& name : names)
        text += fmt::format("#EXTINF:{}.000,\n{}\n", SEGMENT_SECONDS, name);
    return text + "#EXT-X-ENDLIST\n";
}

class TrackEstimate : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        const auto picture = make_ts_segments(media.path() / "video", SEGMENTS, SEGMENT_SECONDS);
        const auto sound = make_sound_segments(media.path() / "sound");
        ASSERT_GE(sound.size(), static_cast<std::size_t>(SEGMENTS - 1));
        add_track("/video/", picture);
        add_track("/en/", sound);
        add_track("/de/", sound);
        bodies_["/master.m3u8"] =
            "#EXTM3U\n#EXT-X-VERSION:3\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
            "URI=\"en/index.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Deutsch\",LANGUAGE=\"de\",URI=\"de/index.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO=\"aud\"\nvideo/index.m3u8\n";
        server.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            // The German track's sixth segment fails twice before it answers.
            if (request.path == "/de/seg_005.ts" && refusals_.fetch_add(1) < 2) {
                response.status = 503;
                return;
            }
            const auto found = bodies_.find(request.path);
            if (found == bodies_.end()) {
                response.status = 404;
                return;
            }
            response.set_content(found->second,
                                 request.path.ends_with(".ts") ? "video/mp2t" : "application/vnd.apple.mpegurl");
        });
        server.start();
    }

    void add_track(const std::string& folder, const std::vector<fs::path>& files)
    {
        std::vector<std::string> names;
        for (const auto& file : files) {
            names.push_back(file.filename().string());
            bodies_[folder + names.back()] = read_all(file);
            real_size_ += bodies_[folder + names.back()].size();
        }
        bodies_[folder + "index.m3u8"] = media_playlist(names);
    }

    TempDir media{"lk-track-media"};
    LocalHttpServer server;
    std::map<std::string, std::string> bodies_; // read by the server's threads only after start()
    std::uint64_t real_size_ = 0;               // every segment of the three tracks
    std::atomic<int> refusals_{0};
};

TEST_F(TrackEstimate, SizeIsEstimatedPerTrackAndTheLogNamesTracks)
{
    std::ofstream(downloads.path() / "lecture.mp4") << "an earlier download";
    auto manager = make_manager();
    TaskOptions options;
    PresentationChoice choice;
    choice.variant_uri = server.url("/video/index.m3u8");
    choice.audio_uris = {server.url("/en/index.m3u8"), server.url("/de/index.m3u8")};
    options.choice = choice;
    const std::string name =
        manager->create_task(server.url("/master.m3u8"), "lecture", std::nullopt, std::nullopt, options);
    TaskRecorder recorder;
    manager->register_callback(name, recorder.callback());
    manager->start_task(name);
    // Read in one thread: callbacks of different workers may arrive out of order.
    double last_progress = 0.0;
    for (auto now = manager->get_task(name); now && now->status <= TaskStatus::MERGING; now = manager->get_task(name)) {
        EXPECT_GE(now->progress, last_progress) << "the percentage went back";
        last_progress = now->progress;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const TaskInfo task = wait_until_finished(*manager, name);
    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;

    std::optional<TaskInfo> midway;
    for (const TaskInfo& seen : recorder.seen()) {
        if (!midway && seen.status == TaskStatus::DOWNLOADING && seen.bytes_done * 2 >= real_size_)
            midway = seen;
        if (seen.status == TaskStatus::DOWNLOADING) {
            EXPECT_EQ(seen.planned_output_file.filename(), "lecture (1).mp4") << "named from the start";
        }
    }
    EXPECT_EQ(task.output_file.filename(), "lecture (1).mp4");
    ASSERT_TRUE(midway) << "no report came while half of it had arrived";
    ASSERT_TRUE(midway->bytes_total_estimate);
    const double ratio = static_cast<double>(*midway->bytes_total_estimate) / static_cast<double>(real_size_);
    EXPECT_NEAR(ratio, 1.0, 0.10) << *midway->bytes_total_estimate << " of " << real_size_;
    // The percentage says what the size says.
    EXPECT_NEAR(midway->progress, 2.0 + 96.0 * static_cast<double>(midway->bytes_done) / real_size_, 10.0);

    const auto lines = task.detail_lines.to_vector();
    const auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count("[Deutsch] seg_000.ts"), 1);
    EXPECT_EQ(count("[English] seg_000.ts"), 1);
    // The cause may be worded in the user's language: only the text before it is compared.
    const auto retry_text = [](long long attempt) {
        const std::string text =
            i18n()("segment_retry", {{"filename", "[Deutsch] seg_005.ts"}, {"attempt", attempt}, {"cause", "\x01"}});
        return text.substr(0, text.find('\x01'));
    };
    const auto starting = [&](const std::string& start) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.starts_with(start); });
    };
    EXPECT_EQ(starting(retry_text(2)), 1) << "one line, telling the latest attempt";
    EXPECT_EQ(starting(retry_text(1)), 0);
}

} // namespace
