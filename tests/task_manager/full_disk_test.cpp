// A recording on a disk that fills up: a small file system of its own (a
// tmpfs mounted for the test) holds the download folder. The recording stops
// while there is room, or keeps what it wrote when the disk fills anyway;
// either way the task names the kept file and why, and that file plays.
#include "engine_fixture.h"
#include "live_site.h"

#include "i18n/i18n.h"
#include "support/media_check.h"
#include "task_manager/recording_text.h"

#include <gtest/gtest.h>

#if defined(__linux__) // a tmpfs of its own: Linux only

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <tuple>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace larkspan::test {
namespace {

std::uint64_t free_bytes(const fs::path& dir)
{
    struct statvfs info {};
    return ::statvfs(dir.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize : 0;
}

// Takes the room of the file system until `leave` bytes are free (or none).
void fill_disk(const fs::path& file, std::uint64_t leave)
{
    std::ofstream out(file, std::ios::binary | std::ios::app);
    const std::string block(64 * 1024, '\0');
    while (out) {
        const std::uint64_t available = free_bytes(file.parent_path());
        if (available <= leave)
            break;
        const auto size = static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), available - leave));
        out.write(block.data(), size);
        out.flush();
    }
}

class FullDisk : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        fs::create_directories(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted = true;
        config_manager().set("download_dir", path_to_utf8(disk));
    }
    static LiveTrackSpec track_of(const HlsStream& hls, const std::string& dir)
    {
        LiveTrackSpec spec;
        spec.dir = dir;
        spec.segments = hls.segments;
        spec.durations = hls.durations;
        return spec;
    }
    void start(const std::string& playlist = "/v/index.m3u8")
    {
        site.start();
        manager = make_manager();
        name = manager->create_task(site.url(playlist), "recording");
        ASSERT_TRUE(manager->start_task(name));
    }
    void TearDown() override
    {
        manager.reset();
        if (mounted)
            ::umount2(disk.c_str(), MNT_DETACH);
        EngineTest::TearDown();
    }

    // Waits until `seconds` are recorded, then fills the disk up to `leave` free bytes.
    void fill_after(double seconds, std::uint64_t leave)
    {
        wait_for(*manager, name, [&](const TaskInfo& t) { return t.recorded_seconds >= seconds; });
        fill_disk(disk / "ballast", leave);
    }

    // The segments [0, n) of the stream, joined.
    fs::path first_segments(std::size_t n) const
    {
        return joined_file({stream.segments.begin(), stream.segments.begin() + static_cast<std::ptrdiff_t>(n)}, ".ts");
    }

    // How many segments the failure says the kept file holds (0 when it names no length).
    std::size_t kept_count(const TaskInfo& task) const
    {
        double seconds = 0;
        for (std::size_t n = 1; n <= stream.segments.size(); ++n) {
            seconds += stream.durations[n - 1];
            if (task.error_message.ends_with("recording.mp4，" + recording_length_text(seconds)))
                return n;
        }
        return 0;
    }

    const HlsStream& stream = hls_stream({30, 1, 1});
    fs::path disk = downloads / "disk";
    bool mounted = false;
    LiveSite site;
    std::unique_ptr<DownloadTaskManager> manager;
    std::string name;
};

TEST_F(FullDisk, RecordingStopsWhileThereIsRoomAndKeepsWhatItHas)
{
    site.add_track(track_of(stream, "/v/"));
    start();
    fill_after(4.0, 450 * 1024); // less than a recording keeps in reserve
    const TaskInfo task = wait_until_finished(*manager, name);

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    const std::string cause = i18n()("recording_disk_low");
    EXPECT_TRUE(task.error_message.starts_with(cause.substr(0, cause.find('{')))) << task.error_message;
    const std::size_t kept = kept_count(task);
    ASSERT_GE(kept, 4u) << task.error_message;
    EXPECT_EQ(task.output_file, disk / "recording.mp4");
    // Exactly the segments recorded before the stop, and it plays.
    EXPECT_TRUE(holds_exactly(task.output_file, {first_segments(kept)}));
    EXPECT_FALSE(fs::exists(task.temp_dir));
}

TEST_F(FullDisk, DiskThatFillsAnywayKeepsAPlayableRecording)
{
    site.add_track(track_of(stream, "/v/"));
    start();
    fill_after(10.0, 0);
    const TaskInfo task = wait_until_finished(*manager, name);

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_NE(task.error_message.find("recording.mp4"), std::string::npos) << task.error_message;
    ASSERT_TRUE(fs::exists(task.output_file)) << task.error_message;
    EXPECT_EQ(decode_errors(task.output_file), "");
    // What FFmpeg had written before the disk filled is there: all but the
    // segments that were still on their way.
    const auto kept = stream_starts(task.output_file);
    const auto before = stream_starts(first_segments(5));
    ASSERT_TRUE(kept.contains("video") && kept.contains("audio"));
    EXPECT_GE(kept.at("video").second, before.at("video").second);
    EXPECT_GE(kept.at("audio").second, before.at("audio").second);
    EXPECT_FALSE(fs::exists(task.temp_dir));
}

// Picture and sound from playlists of their own, with no room left to put
// them together: the picture is the MP4 and the sound is kept beside it.
TEST_F(FullDisk, SoundAndPictureWithoutRoomToJoinAreBothKept)
{
    const SplitStream& split = split_stream(30, 1);
    site.add_page("/master.m3u8", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",DEFAULT=YES,"
                                  "URI=\"/a/index.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"a\"\n"
                                  "/v/index.m3u8\n");
    site.add_track(track_of(split.video, "/v/"));
    site.add_track(track_of(split.audio, "/a/"));
    start("/master.m3u8");
    fill_after(12.0, 450 * 1024);
    const TaskInfo task = wait_until_finished(*manager, name);

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_NE(task.error_message.find("recording.mp4"), std::string::npos) << task.error_message;
    const fs::path sound = disk / "recording.sound.mp4";
    ASSERT_TRUE(fs::exists(task.output_file)) << task.error_message;
    ASSERT_TRUE(fs::exists(sound)) << task.error_message;
    // Each holds several segments of its track, and plays.
    for (const auto& [file, type, segment] : {std::tuple{task.output_file, "video", split.video.segments[0]},
                                              std::tuple{sound, "audio", split.audio.segments[0]}}) {
        EXPECT_EQ(decode_errors(file), "") << file;
        const auto streams = stream_starts(file);
        ASSERT_TRUE(streams.contains(type)) << file;
        EXPECT_GE(streams.at(type).second, 2 * stream_starts(segment).at(type).second) << file;
    }
    EXPECT_FALSE(fs::exists(task.temp_dir));
}

// Two runs (the packager restarted) with no room left to join them: the
// first is the MP4, the second is kept beside it, and both play.
TEST_F(FullDisk, RunsWithoutRoomToJoinAreAllKept)
{
    const HlsStream& before = hls_stream({8, 1, 1, 0});
    const HlsStream& after = hls_stream({30, 1, 1, 1});
    LiveTrackSpec spec = track_of(before, "/v/");
    spec.segments.insert(spec.segments.end(), after.segments.begin(), after.segments.end());
    spec.durations.insert(spec.durations.end(), after.durations.begin(), after.durations.end());
    spec.restart_at = 8;
    site.add_track(spec);
    start();
    fill_after(14.0, 450 * 1024);
    const TaskInfo task = wait_until_finished(*manager, name);

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    const fs::path second = disk / "recording.part2.mp4";
    ASSERT_TRUE(fs::exists(second)) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(before.segments, ".ts")}));
    EXPECT_EQ(decode_errors(second), "");
    EXPECT_GE(stream_starts(second).at("video").second, 4 * stream_starts(after.segments[0]).at("video").second);
}

} // namespace
} // namespace larkspan::test

#endif
