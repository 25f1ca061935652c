// What the pipeline makes of real streams: the MP4 holds exactly the source's
// packets (content, not the container), and every broken input ends FAILED
// with a text that names the cause.
#include "engine_fixture.h"
#include "hls_site.h"

#include "constants/constants.h"
#include "downloader/segment_downloader.h"
#include "http/failure_text.h"
#include "i18n/i18n.h"
#include "support/aes_encrypt.h"
#include "support/media_check.h"
#include "support/temp_dir.h"
#include "utils/id3_tag.h"

#include "utils/language_tag.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <QByteArray>

#include <zlib.h>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

const std::string KEY = "fedcba9876543210";

std::string gzip(const std::string& text)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); // 15 + 16: gzip wrapper
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Entry {
    std::string path; // on the site
    std::string body;
    double duration = 0;
    bool discontinuity = false;
};

std::string playlist_of(const std::vector<Entry>& entries, const std::string& head = "")
{
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n" + head;
    for (const auto& e : entries) {
        if (e.discontinuity)
            text += "#EXT-X-DISCONTINUITY\n";
        text += fmt::format("#EXTINF:{:.6f},\n{}\n", e.duration, e.path.substr(e.path.rfind('/') + 1));
    }
    return text + "#EXT-X-ENDLIST\n";
}

std::vector<Entry> entries_of(const HlsStream& stream, const std::string& dir, bool discontinuity_first = false)
{
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < stream.segments.size(); ++i)
        entries.push_back({dir + stream.segments[i].filename().string(), read_file(stream.segments[i]),
                           stream.durations[i], discontinuity_first && i == 0});
    return entries;
}

class ExactMerge : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        config_manager().set("concurrent_segments", 4);
    }

    std::string publish(const std::string& dir, const std::vector<Entry>& entries, const std::string& head = "")
    {
        site.add(dir + "index.m3u8", playlist_of(entries, head));
        for (const auto& e : entries)
            site.add(e.path, e.body);
        return dir + "index.m3u8";
    }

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

struct StreamCase {
    std::string label;
    HlsStreamSpec spec;
    bool aes = false;
    friend std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.label; }
};

class ExactStreams : public ExactMerge, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ExactStreams, OutputHoldsEveryPacketOfTheSource)
{
    const HlsStream& stream = hls_stream(GetParam().spec);
    std::vector<Entry> entries = entries_of(stream, "/s/");
    std::string head;
    if (GetParam().aes) {
        site.add("/s/key.bin", KEY);
        head = "#EXT-X-MEDIA-SEQUENCE:30\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
        for (std::size_t i = 0; i < entries.size(); ++i)
            entries[i].body = aes128_cbc_encrypt(entries[i].body, KEY, SegmentDownloader::_sequence_to_iv(30 + i));
    }
    const TaskInfo task = run_to_end(publish("/s/", entries, head));

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(stream.segments, ".ts")}));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExactStreams,
                         ::testing::Values(StreamCase{"FourSecondSegmentsKeyframeEveryTwo", {12, 4, 2}},
                                           StreamCase{"OneKeyframePerSegment", {12, 4, 4}},
                                           StreamCase{"TwoHundredOneSecondSegments", {200, 1, 1}},
                                           StreamCase{"Aes128", {12, 4, 2}, true}),
                         [](const auto& info) { return info.param.label; });

TEST_F(ExactMerge, DiscontinuityContinuesWhereTheFirstPartEnded)
{
    // Two halves encoded apart: the second's timestamps start again.
    const HlsStream& first = hls_stream({6, 2, 2, 0});
    const HlsStream& second = hls_stream({6, 2, 2, 1});
    std::vector<Entry> entries = entries_of(first, "/a/");
    for (auto& e : entries_of(second, "/b/", true)) {
        e.path = "/a/b_" + e.path.substr(3); // one folder, distinct names
        entries.push_back(e);
    }
    const TaskInfo task = run_to_end(publish("/a/", entries));

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_TRUE(task.segments[first.segments.size()].discontinuity);
    EXPECT_TRUE(
        holds_exactly(task.output_file, {joined_file(first.segments, ".ts"), joined_file(second.segments, ".ts")}));
}

TEST_F(ExactMerge, DiscontinuityThatChangesTheResolutionFailsNamingIt)
{
    const HlsStream& first = hls_stream({6, 2, 2, 0});
    HlsStreamSpec larger{6, 2, 2, 1};
    larger.size = "320x240";
    const HlsStream& second = hls_stream(larger);
    std::vector<Entry> entries = entries_of(first, "/a/");
    for (auto& e : entries_of(second, "/b/", true)) {
        e.path = "/a/b_" + e.path.substr(3);
        entries.push_back(e);
    }
    const TaskInfo task = run_to_end(publish("/a/", entries));

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_NE(task.error_message.find("160x120"), std::string::npos) << task.error_message;
    EXPECT_NE(task.error_message.find("320x240"), std::string::npos) << task.error_message;
    EXPECT_FALSE(fs::exists(downloads.path() / "clip.mp4"));
}

TEST_F(ExactMerge, FfmpegStartsWithTheFirstSegmentAndFinishesWithTheLast)
{
    LogCapture ffmpeg_capture(get_logger("FFmpegManager"));
    CaptureSink* ffmpeg_log = &ffmpeg_capture.sink();
    const HlsStream& stream = hls_stream({12, 4, 2});
    const auto entries = entries_of(stream, "/s/");
    site.hold(entries.back().path);
    site.start();
    manager = make_manager();
    const std::string name = manager->create_task(site.url(publish("/s/", entries)), "clip");
    ASSERT_TRUE(manager->start_task(name));

    // The last segment is held back, yet FFmpeg already runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto merging_started = [&] {
        for (const auto& m : ffmpeg_log->messages())
            if (m.starts_with("开始合并视频片段到"))
                return true;
        return false;
    };
    while (!merging_started() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(merging_started());
    EXPECT_EQ(manager->get_task(name)->status, TaskStatus::DOWNLOADING);
    site.gate.open();

    const TaskInfo task = wait_until_finished(*manager, name);
    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(stream.segments, ".ts")}));
}

TEST_F(ExactMerge, ErrorPageAsSegmentFailsNamingIt)
{
    config_manager().set("max_retries", 2);
    const HlsStream& stream = hls_stream({12, 4, 2});
    auto entries = entries_of(stream, "/s/");
    entries[1].body = "<!DOCTYPE html>\n<html><head><title>429</title></head><body>Too many requests</body></html>";
    const TaskInfo task = run_to_end(publish("/s/", entries));

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_NE(task.error_message.find(entries[1].path.substr(3)), std::string::npos) << task.error_message;
    EXPECT_NE(task.error_message.find(i18n()("content_kind_html")), std::string::npos) << task.error_message;
    EXPECT_EQ(site.count(entries[1].path), 2);
    EXPECT_FALSE(fs::exists(downloads.path() / "clip.mp4"));
}

TEST_F(ExactMerge, FullDiskFailsAndLeavesNoShortFile)
{
    // Writing the second segment meets a full disk (every write to /dev/full fails).
    for (const int max_retries : {3, 0}) {
        SCOPED_TRACE(max_retries);
        config_manager().set("max_retries", max_retries);
        const HlsStream& stream = hls_stream({12, 4, 2});
        const auto entries = entries_of(stream, "/d" + std::to_string(max_retries) + "/");
        const std::string playlist = publish("/d" + std::to_string(max_retries) + "/", entries);
        if (max_retries == 3)
            site.start();
        manager = make_manager();
        const std::string name = manager->create_task(site.url(playlist), "clip");
        const fs::path temp_dir = downloads.path() / (std::string(TEMP_DIR_PREFIX) + name);
        fs::create_directories(temp_dir);
        fs::create_symlink("/dev/full", temp_dir / stream.segments[1].filename());
        ASSERT_TRUE(manager->start_task(name));
        const TaskInfo task = wait_until_finished(*manager, name);

        ASSERT_EQ(task.status, TaskStatus::FAILED);
        EXPECT_NE(task.error_message.find(stream.segments[1].filename().string()), std::string::npos)
            << task.error_message;
        EXPECT_NE(task.error_message.find(std::error_code(ENOSPC, std::generic_category()).message()),
                  std::string::npos)
            << task.error_message;
        EXPECT_FALSE(fs::exists(downloads.path() / "clip.mp4"));
        EXPECT_FALSE(fs::exists(temp_dir));
    }
}

// Playlists as sites serve them: each either gives the exact file or fails at
// once with a text that names the cause.
struct SiteCase {
    std::string label;
    // Publishes on the site; returns the path of the playlist to download.
    std::function<std::string(HlsSite&, const std::vector<Entry>&)> publish;
    std::string failure_mentions = {}; // empty: the task completes
};

class SiteCases : public ExactMerge, public ::testing::WithParamInterface<SiteCase> {};

TEST_P(SiteCases, CorrectFileOrFailureBeforeAnySegment)
{
    const HlsStream& stream = hls_stream({12, 4, 2});
    const std::string playlist = GetParam().publish(site, entries_of(stream, "/s/"));
    const TaskInfo task = run_to_end(playlist);
    if (GetParam().failure_mentions.empty()) {
        ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
        EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(stream.segments, ".ts")}));
    } else {
        ASSERT_EQ(task.status, TaskStatus::FAILED);
        EXPECT_NE(task.error_message.find(GetParam().failure_mentions), std::string::npos) << task.error_message;
        EXPECT_EQ(site.segment_requests(), 0);
    }
}

std::string add_segments(HlsSite& site, const std::vector<Entry>& entries, const std::string& playlist_path,
                         const std::string& head)
{
    site.add(playlist_path, playlist_of(entries, head));
    for (const auto& e : entries)
        site.add(e.path, e.body);
    return playlist_path;
}

std::vector<Entry> encrypted(std::vector<Entry> entries)
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].body = aes128_cbc_encrypt(entries[i].body, KEY, SegmentDownloader::_sequence_to_iv(i));
    return entries;
}

INSTANTIATE_TEST_SUITE_P(
    Sites, SiteCases,
    ::testing::Values(
        SiteCase{"RedirectedPlaylistResolvesAgainstItsFinalAddress",
                 [](HlsSite& site, const std::vector<Entry>& entries) {
                     add_segments(site, entries, "/s/index.m3u8", "");
                     site.add_redirect("/short/v.m3u8", "/s/index.m3u8");
                     return std::string("/short/v.m3u8");
                 }},
        SiteCase{"GzipPlaylist",
                 [](HlsSite& site, const std::vector<Entry>& entries) {
                     add_segments(site, entries, "/s/index.m3u8", "");
                     site.add_encoded("/s/index.m3u8", gzip(playlist_of(entries)), "gzip");
                     return std::string("/s/index.m3u8");
                 }},
        SiteCase{"KeyInADataUri",
                 [](HlsSite& site, const std::vector<Entry>& entries) {
                     const std::string key = QByteArray::fromStdString(KEY).toBase64().toStdString();
                     return add_segments(site, encrypted(entries), "/s/index.m3u8",
                                         "#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain;base64," + key + "\"\n");
                 }},
        SiteCase{"IdentityKeyBesideADrmKey",
                 [](HlsSite& site, const std::vector<Entry>& entries) {
                     site.add("/s/k.bin", KEY);
                     return add_segments(site, encrypted(entries), "/s/index.m3u8",
                                         "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n"
                                         "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://id\",KEYFORMAT=\"com.apple."
                                         "streamingkeydelivery\"\n");
                 }},
        SiteCase{"SampleAesIsRefused",
                 [](HlsSite& site, const std::vector<Entry>& entries) {
                     return add_segments(site, entries, "/s/index.m3u8",
                                         "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"key.bin\"\n");
                 },
                 "SAMPLE-AES"},
        SiteCase{"DrmKeyFormatIsRefused",
                 [](HlsSite& site, const std::vector<Entry>& entries) {
                     return add_segments(site, entries, "/s/index.m3u8",
                                         "#EXT-X-KEY:METHOD=AES-128,URI=\"skd://a1\",KEYFORMAT=\"com.apple."
                                         "streamingkeydelivery\"\n");
                 },
                 "com.apple.streamingkeydelivery"}),
    [](const auto& info) { return info.param.label; });

// Streams served exactly as FFmpeg's HLS muxer wrote them: fMP4 with an init
// section, and single files addressed by byte ranges.
class ServedAsMade : public ExactMerge, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ServedAsMade, OutputHoldsEveryPacketOfTheSource)
{
    const HlsStream& stream = hls_stream(GetParam().spec);
    for (const auto& entry : fs::directory_iterator(stream.playlist.parent_path()))
        site.add("/m/" + entry.path().filename().string(), read_file(entry.path()));
    const TaskInfo task = run_to_end("/m/index.m3u8");

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(stream.files, ".media")}));
}

INSTANTIATE_TEST_SUITE_P(Muxed, ServedAsMade,
                         ::testing::Values(StreamCase{"Fmp4", {12, 4, 2, 0, "fmp4"}},
                                           StreamCase{"Fmp4SingleFile", {12, 4, 2, 0, "fmp4", true, true, true}},
                                           StreamCase{"TsSingleFile", {12, 4, 2, 0, "mpegts", true, true, true}}),
                         [](const auto& info) { return info.param.label; });

TEST_F(ExactMerge, PackedAudioWithId3TimestampsKeepsEveryFrame)
{
    const PackedAudio& audio = packed_audio(12, 3);
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < audio.segments.size(); ++i)
        entries.push_back({"/p/a_" + std::to_string(i) + ".aac", audio.segments[i], 4.0});
    const TaskInfo task = run_to_end(publish("/p/", entries));

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {audio.source}));
}

TEST_F(ExactMerge, ARetryingSegmentHasOneRunningLogLine)
{
    const HlsStream& stream = hls_stream({12, 4, 2});
    auto entries = entries_of(stream, "/s/");
    const std::string playlist = publish("/s/", entries);
    site.add(entries[1].path, entries[1].body, 404); // fixed below, after two attempts
    site.start();
    manager = make_manager();
    const std::string name = manager->create_task(site.url(playlist), "clip");
    ASSERT_TRUE(manager->start_task(name));
    wait_for(*manager, name, [&](const TaskInfo&) { return site.count(entries[1].path) >= 2; });
    site.add(entries[1].path, entries[1].body);
    const TaskInfo task = wait_until_finished(*manager, name);

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    const auto lines = task.detail_lines.to_vector();
    // One line for the segment, updated in place: it tells the last failed attempt.
    const auto retry_line = [&](long long attempt) {
        return i18n()("segment_retry",
                      {{"filename", DownloadTaskManager::_shorten_segment_url(site.url(entries[1].path))},
                       {"attempt", attempt},
                       {"cause", http::http_status_text(404)}});
    };
    const long long failed_attempts = site.count(entries[1].path) - 1;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), retry_line(failed_attempts)), 1);
    for (long long attempt = 1; attempt < failed_attempts; ++attempt)
        EXPECT_EQ(std::find(lines.begin(), lines.end(), retry_line(attempt)), lines.end()) << attempt;
    EXPECT_TRUE(holds_exactly(task.output_file, {joined_file(stream.segments, ".ts")}));
}

// A master playlist whose best variant has the picture only: the sound is an
// audio rendition of its own, starting half a second after the picture, in
// MPEG-TS segments or as packed audio.
class AudioRendition : public ExactMerge, public ::testing::WithParamInterface<bool> {};

TEST_P(AudioRendition, IsMuxedInSyncWithThePicture)
{
    const bool packed = GetParam();
    const SplitStream& split = split_stream(12, 4);
    for (const auto& [dir, part] : {std::pair{"/v/", &split.video}, std::pair{"/a/", &split.audio}}) {
        for (const auto& entry : fs::directory_iterator(part->playlist.parent_path()))
            site.add(dir + entry.path().filename().string(), read_file(entry.path()));
    }
    std::vector<Entry> packed_entries;
    for (std::size_t i = 0; i < split.packed_audio.size(); ++i)
        packed_entries.push_back({"/p/a_" + std::to_string(i) + ".aac", split.packed_audio[i], 4.0});
    publish("/p/", packed_entries);
    const std::string audio_uri = packed ? "p/index.m3u8" : "a/index.m3u8";
    // Any other choice (the other renditions, the I-frame playlist) is a 404.
    site.add("/master.m3u8",
             "#EXTM3U\n"
             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Commentary\",LANGUAGE=\"en\",AUTOSELECT=YES,"
             "URI=\"missing/c.m3u8\"\n"
             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Deutsch\",LANGUAGE=\"de\",DEFAULT=YES,"
             "AUTOSELECT=YES,URI=\"" +
                 audio_uri +
                 "\"\n"
                 "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"low\",NAME=\"Low\",DEFAULT=YES,URI=\"missing/l.m3u8\"\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"low\"\nmissing/low.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=300000,AUDIO=\"aud\"\nv/index.m3u8\n"
                 "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=900000,URI=\"missing/iframes.m3u8\"\n");
    const TaskInfo task = run_to_end("/master.m3u8");

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_TRUE(holds_exactly(task.output_file, {split.source}));
    const auto lines = task.detail_lines.to_vector();
    // The playlist's "Deutsch" only names the language: the line names it in the interface language.
    const std::string named = i18n()("audio_rendition", {{"name", larkspan::language_name_in("de", i18n().language())},
                                                         {"language", std::string("de")}});
    EXPECT_NE(std::find(lines.begin(), lines.end(), named), lines.end());
}

INSTANTIATE_TEST_SUITE_P(Renditions, AudioRendition, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PackedAudio" : "MpegTs"; });

// Packed audio whose segments carry no timestamp: where the sound starts is
// unknown, so it starts with the picture (never hours away from it).
TEST_F(ExactMerge, SoundWithoutAKnownStartIsNotShifted)
{
    const SplitStream& split = split_stream(12, 4);
    for (const auto& entry : fs::directory_iterator(split.video.playlist.parent_path()))
        site.add("/v/" + entry.path().filename().string(), read_file(entry.path()));
    std::vector<Entry> packed;
    for (std::size_t i = 0; i < split.packed_audio.size(); ++i) {
        const std::string& segment = split.packed_audio[i];
        const std::size_t tag = id3_tag_size(segment);
        packed.push_back({"/p/a_" + std::to_string(i) + ".aac", segment.substr(tag), 4.0});
    }
    publish("/p/", packed);
    site.add("/master.m3u8", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",DEFAULT=YES,"
                             "URI=\"p/index.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv/index.m3u8\n");
    const TaskInfo task = run_to_end("/master.m3u8");

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    const auto starts = stream_starts(task.output_file);
    ASSERT_TRUE(starts.contains("video") && starts.contains("audio"));
    EXPECT_LT(starts.at("video").first, 0.05);
    EXPECT_LT(starts.at("audio").first, 0.05);
    EXPECT_EQ(starts.at("video").second, stream_starts(split.source).at("video").second);
    EXPECT_EQ(decode_errors(task.output_file), "");
}

// Segments the playlist marks as gaps are never requested: the hole keeps
// its place and the running log names it once.
TEST_F(ExactMerge, GapSegmentsAreHolesNeverRequested)
{
    const HlsStream& stream = hls_stream({8, 1, 1});
    auto entries = entries_of(stream, "/g/");
    std::string text = "#EXTM3U\n#EXT-X-VERSION:8\n#EXT-X-TARGETDURATION:1\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i == 3 || i == 4)
            text += "#EXT-X-GAP\n";
        text += fmt::format("#EXTINF:{:.6f},\n{}\n", entries[i].duration, entries[i].path.substr(3));
        if (i != 3 && i != 4)
            site.add(entries[i].path, entries[i].body);
    }
    site.add("/g/index.m3u8", text + "#EXT-X-ENDLIST\n");
    const TaskInfo task = run_to_end("/g/index.m3u8");

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_EQ(site.count(entries[3].path) + site.count(entries[4].path), 0);
    const auto lines = task.detail_lines.to_vector();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         i18n()("playlist_gap",
                                {{"count", 2LL},
                                 {"seconds", fmt::format("{:.1f}", stream.durations[3] + stream.durations[4])}})),
              1);
    const fs::path before = joined_file({stream.segments.begin(), stream.segments.begin() + 3}, ".ts");
    const fs::path after = joined_file({stream.segments.begin() + 5, stream.segments.end()}, ".ts");
    EXPECT_TRUE(holds_at_source_times(task.output_file, {before, after}));
}

} // namespace
} // namespace larkspan::test
