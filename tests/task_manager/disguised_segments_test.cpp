// Segments as some sites serve them, end to end: behind a picture, and a
// byte range that nothing says where it starts.
#include "engine_fixture.h"
#include "hls_site.h"

#include "downloader/segment_downloader.h"
#include "i18n/i18n.h"
#include "support/aes_encrypt.h"
#include "support/ffmpeg_fixtures.h"
#include "support/media_check.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

const std::string KEY = "fedcba9876543210";

// A real picture of the format that `suffix` names, made by FFmpeg.
std::string picture(const std::string& suffix)
{
    static TempDir folder("lk-pictures");
    const fs::path file = folder.path() / ("picture" + suffix);
    if (!fs::exists(file)) {
        const std::string command = fmt::format("'{}' -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 -y '{}'",
                                                system_ffmpeg().string(), file.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return read_file(file);
}

struct DisguiseCase {
    std::string label;
    std::string suffix; // of the picture and of the segments' names
    bool aes = false;   // the picture encrypted with the segment
    friend std::ostream& operator<<(std::ostream& out, const DisguiseCase& c) { return out << c.label; }
};

class DisguisedSegments : public EngineTest, public ::testing::WithParamInterface<DisguiseCase> {
protected:
    TaskInfo run_to_end(const std::string& playlist_path)
    {
        site.start();
        manager = make_manager();
        const std::string name = manager->create_task(site.url(playlist_path), "clip");
        EXPECT_TRUE(manager->start_task(name));
        return wait_until_finished(*manager, name);
    }

    HlsSite site;
    std::unique_ptr<DownloadTaskManager> manager;
};

TEST_P(DisguisedSegments, PictureInFrontOfEachSegmentIsTakenOff)
{
    const DisguiseCase& c = GetParam();
    const HlsStream& stream = hls_stream({12, 4, 2});
    const std::string image = picture(c.suffix);
    ASSERT_GT(image.size(), 100u);
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n";
    if (c.aes) {
        site.add("/d/key.bin", KEY);
        playlist += "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
    }
    for (std::size_t i = 0; i < stream.segments.size(); ++i) {
        const std::string name = fmt::format("img{}{}", i, c.suffix);
        std::string body = image + read_file(stream.segments[i]);
        if (c.aes)
            body = aes128_cbc_encrypt(body, KEY, SegmentDownloader::_sequence_to_iv(i));
        site.add("/d/" + name, body);
        playlist += fmt::format("#EXTINF:{:.6f},\n{}\n", stream.durations[i], name);
    }
    site.add("/d/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    const TaskInfo task = run_to_end("/d/index.m3u8");

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(stream.segments, ".ts")}));
}

INSTANTIATE_TEST_SUITE_P(Pictures, DisguisedSegments,
                         ::testing::Values(DisguiseCase{"Png", ".png"}, DisguiseCase{"Jpeg", ".jpg"},
                                           DisguiseCase{"Gif", ".gif"}, DisguiseCase{"Bmp", ".bmp"},
                                           DisguiseCase{"PngInsideAes128", ".png", true}),
                         [](const auto& info) { return info.param.label; });

// RFC 8216: a range without an offset continues the previous segment's, which
// here is another file; the playlist is refused before any segment is asked.
TEST_F(DisguisedSegments, RangeWithoutOffsetAfterAnotherResourceFailsBeforeAnyFetch)
{
    site.add("/r/a.ts", std::string(2000, 'a'));
    site.add("/r/b.ts", std::string(2000, 'b'));
    site.add("/r/index.m3u8", "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:4\n"
                              "#EXTINF:4.0,\n#EXT-X-BYTERANGE:1000@0\na.ts\n"
                              "#EXTINF:4.0,\n#EXT-X-BYTERANGE:1000\nb.ts\n#EXT-X-ENDLIST\n");
    const TaskInfo task = run_to_end("/r/index.m3u8");

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    const std::string cause =
        i18n()("playlist_byte_range_no_offset", {{"line", 8LL}, {"value", "#EXT-X-BYTERANGE:1000"}});
    EXPECT_NE(task.error_message.find(cause), std::string::npos) << task.error_message;
    EXPECT_EQ(site.count("/r/a.ts"), 0);
    EXPECT_EQ(site.count("/r/b.ts"), 0);
    EXPECT_TRUE(fs::is_empty(downloads.path())) << "files left in the download folder";
}

} // namespace
} // namespace larkspan::test
