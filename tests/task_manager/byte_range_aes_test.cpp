// AES-128 segments that are byte ranges of one resource, end to end: each
// range is a segment encrypted on its own (CBC restarted, padded), served by
// a server that honours Range and by one that answers with the whole file.
#include "engine_fixture.h"
#include "hls_site.h"

#include "downloader/segment_downloader.h"
#include "i18n/i18n.h"
#include "support/aes_encrypt.h"
#include "support/media_check.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

const std::string KEY = "0123456789abcdef";

// The plaintext ranges of FFmpeg's single-file stream, in playlist order.
std::vector<ByteRange> ranges_of(const HlsStream& stream)
{
    std::vector<ByteRange> ranges;
    std::ifstream playlist(stream.playlist);
    for (std::string line; std::getline(playlist, line);) {
        if (!line.starts_with("#EXT-X-BYTERANGE:"))
            continue;
        const std::string value = line.substr(17);
        const auto at = value.find('@');
        ranges.push_back(ByteRange{std::stoull(value.substr(0, at)), std::stoull(value.substr(at + 1))});
    }
    return ranges;
}

struct EncryptedResource {
    std::string body;
    std::string playlist;
    std::size_t segments = 0;
    ByteRange last;                 // as the playlist has it
    std::uint64_t last_present = 0; // bytes of it in the file
};

// Bytes in front of the first segment that no segment uses.
constexpr std::size_t LEAD = 4096;

// After LEAD bytes, every range encrypted apart (CBC restarted, PKCS#7) with
// the IV of its sequence number, the ciphertexts laid end to end, and a
// playlist of their ranges. `extra_end` is added to the last range's length:
// a playlist that asks past the file's end.
EncryptedResource encrypt_ranges(const HlsStream& stream, std::uint64_t extra_end = 0)
{
    const std::string plain = read_file(stream.segments.front());
    const auto ranges = ranges_of(stream);
    EncryptedResource out;
    out.body = std::string(LEAD, '\x47');
    out.segments = ranges.size();
    out.playlist = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:4\n"
                   "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const std::string cipher = aes128_cbc_encrypt(plain.substr(ranges[i].offset, ranges[i].length), KEY,
                                                      SegmentDownloader::_sequence_to_iv(i));
        const std::uint64_t length = cipher.size() + (i + 1 == ranges.size() ? extra_end : 0);
        out.playlist += fmt::format("#EXTINF:{:.6f},\n#EXT-X-BYTERANGE:{}@{}\nall.ts\n", stream.durations[i], length,
                                    out.body.size());
        out.last = ByteRange{length, out.body.size()};
        out.last_present = cipher.size();
        out.body += cipher;
    }
    out.playlist += "#EXT-X-ENDLIST\n";
    return out;
}

using RangeAnswer = HlsSite::RangeAnswer;

class ByteRangeAes : public EngineTest, public ::testing::WithParamInterface<RangeAnswer> {
protected:
    TaskInfo run_to_end(const EncryptedResource& resource)
    {
        site.add("/b/key.bin", KEY);
        site.add("/b/all.ts", resource.body);
        site.add("/b/index.m3u8", resource.playlist);
        site.answer_ranges(GetParam());
        site.start();
        manager = make_manager();
        const std::string name = manager->create_task(site.url("/b/index.m3u8"), "clip");
        EXPECT_TRUE(manager->start_task(name));
        return wait_until_finished(*manager, name);
    }

    static const HlsStream& stream()
    {
        HlsStreamSpec spec{12, 4, 2};
        spec.single_file = true;
        return hls_stream(spec);
    }

    HlsSite site;
    std::unique_ptr<DownloadTaskManager> manager;
};

TEST_P(ByteRangeAes, EachRangeDecryptsIntoTheSourcesPackets)
{
    const EncryptedResource resource = encrypt_ranges(stream());
    ASSERT_GE(resource.segments, 3u);
    const TaskInfo task = run_to_end(resource);

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {stream().segments.front()}));
    // A request per range, and at most one for the whole file: no retry.
    EXPECT_LE(site.count("/b/all.ts"), static_cast<int>(resource.segments) + 1);
}

// The last range reaches past the file's end: that segment can never come
// whole, and although retries are unlimited the task ends, naming it and the
// cause, after a few requests.
TEST_P(ByteRangeAes, RangePastTheResourcesEndFailsNamingTheSegment)
{
    const EncryptedResource resource = encrypt_ranges(stream(), 4096);
    const TaskInfo task = run_to_end(resource);

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_NE(task.error_message.find("all.ts"), std::string::npos) << task.error_message;
    // httplib answers a range past the end with a Content-Range past it too.
    const ByteRange& last = resource.last;
    const std::string cause =
        GetParam() == RangeAnswer::Partial
            ? i18n()("segment_bad_content_range",
                     {{"value", fmt::format("bytes {}-{}/{}", last.offset, last.offset + last.length - 1,
                                            resource.body.size())}})
            : i18n()("segment_range_short", {{"expected", static_cast<long long>(last.length)},
                                             {"received", static_cast<long long>(resource.last_present)}});
    EXPECT_NE(task.error_message.find(cause), std::string::npos) << task.error_message;
    EXPECT_LE(site.count("/b/all.ts"), static_cast<int>(resource.segments) + 2 * SegmentDownloader::SOFT_ERROR_RETRIES);
}

INSTANTIATE_TEST_SUITE_P(Servers, ByteRangeAes,
                         ::testing::Values(RangeAnswer::Partial, RangeAnswer::Whole, RangeAnswer::PartialUnder200),
                         [](const auto& info) {
                             switch (info.param) {
                             case RangeAnswer::Partial:
                                 return "Partial206";
                             case RangeAnswer::Whole:
                                 return "Whole200";
                             default:
                                 return "PartialUnder200";
                             }
                         });

} // namespace
} // namespace larkspan::test
