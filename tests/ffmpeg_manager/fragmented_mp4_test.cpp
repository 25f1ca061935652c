// A recording's FFmpeg writes a fragmented MP4, and a file cut off anywhere
// is trimmed to its last whole fragment, after which it decodes cleanly.
#include "ffmpeg_manager/fragmented_mp4.h"
#include "ffmpeg_manager/merge_session.h"

#include "logger/logger.h"
#include "support/ffmpeg_fixtures.h"
#include "support/media_check.h"
#include "support/temp_dir.h"
#include "utils/helper.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using namespace larkspan;
using namespace larkspan::test;

namespace {

bool has_sequence(const std::vector<std::string>& args, const std::vector<std::string>& sequence)
{
    return std::search(args.begin(), args.end(), sequence.begin(), sequence.end()) != args.end();
}

TEST(RecordingStream, FragmentedWhenTheSoundCanBeWithoutItsHeaders)
{
    struct Case {
        std::string label;
        std::vector<std::string> streams;
        bool fragmented;
        bool sound_filter;
    };
    const std::vector<Case> cases = {
        {"picture and AAC", {"Video h264 160x120", "Audio aac 44100 Hz stereo"}, true, true},
        {"picture alone", {"Video h264 160x120"}, true, false},
        {"AAC alone", {"Audio aac 48000 Hz stereo"}, true, true},
        {"MP3 sound", {"Video h264 160x120", "Audio mp3 44100 Hz stereo"}, true, false},
        {"AC-3 sound", {"Video h264 160x120", "Audio ac3 48000 Hz stereo"}, true, false},
        {"E-AC-3 alone", {"Audio eac3 48000 Hz 5.1(side)"}, true, false},
        {"MP2 sound: plain", {"Video h264 160x120", "Audio mp2 44100 Hz stereo"}, false, false},
        {"AAC and Opus: plain", {"Audio aac 44100 Hz stereo", "Audio opus 48000 Hz stereo"}, false, false},
        {"nothing known: plain", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const MergeInput input = MergeInput::recording_stream(c.streams);
        const auto args = MergeSession::arguments(input, "/o/rec.mp4");
        EXPECT_EQ(input.fragmented, c.fragmented);
        EXPECT_EQ(has_sequence(args, {"-movflags", "+frag_keyframe+delay_moov+default_base_moof"}), c.fragmented);
        EXPECT_EQ(has_sequence(args, {"-bsf:a", "aac_adtstoasc"}), c.sound_filter);
        EXPECT_EQ(has_sequence(args, {"-analyzeduration", "1M"}), c.fragmented);
        EXPECT_EQ(has_sequence(args, {"-i", "pipe:0"}), true);
        EXPECT_EQ(args.back(), "/o/rec.mp4");
    }
}

class FragmentedMp4 : public ::testing::TestWithParam<std::string> {};

TEST_P(FragmentedMp4, FileCutAnywhereIsTrimmedToWholeFragmentsThatDecode)
{
    const fs::path ffmpeg = system_ffmpeg();
    ASSERT_FALSE(ffmpeg.empty());
    TempDir dir;
    const auto segments = make_ts_segments(dir / "segs", 4, 1, GetParam());
    const fs::path recording = dir / "rec.mp4";
    {
        MergeSession session(ffmpeg, MergeInput::recording_stream(probe_media_streams(ffmpeg, segments[0])), recording,
                             {}, get_logger("FragmentedMp4Test"));
        for (const auto& segment : segments)
            session.feed_file(segment);
        session.finish();
    }
    const std::uintmax_t size = fs::file_size(recording);
    const std::uint64_t whole = whole_fragments_end(recording);
    ASSERT_GT(whole, 0u);
    EXPECT_LE(whole, size); // an index may follow the last fragment
    const std::size_t all_video = stream_starts(recording).at("video").second;

    for (const double share : {0.35, 0.6, 0.9, 0.999}) {
        SCOPED_TRACE(share);
        const fs::path cut = dir / "cut.mp4";
        fs::copy_file(recording, cut, fs::copy_options::overwrite_existing);
        const auto at = static_cast<std::uintmax_t>(static_cast<double>(size) * share);
        fs::resize_file(cut, at);
        ASSERT_TRUE(trim_to_whole_fragments(cut));
        EXPECT_LE(fs::file_size(cut), at);
        EXPECT_EQ(decode_errors(cut), "");
        const std::size_t video = stream_starts(cut).at("video").second;
        EXPECT_GT(video, 0u);
        EXPECT_LE(video, all_video);
    }
    // Cut inside the header: nothing plays, and the file is left as it was.
    const fs::path header_only = dir / "header.mp4";
    fs::copy_file(recording, header_only);
    fs::resize_file(header_only, 100);
    EXPECT_FALSE(trim_to_whole_fragments(header_only));
    EXPECT_EQ(fs::file_size(header_only), 100u);
}

// Every sound the recording writes in fragments.
INSTANTIATE_TEST_SUITE_P(Sounds, FragmentedMp4, ::testing::Values("aac", "libmp3lame", "ac3"));

} // namespace
