#include "engine_fixture.h"
#include "hls_site.h"

#include "constants/constants.h"
#include "downloader/segment_downloader.h"
#include "http/failure_text.h"
#include "i18n/i18n.h"
#include "support/aes_encrypt.h"
#include "support/ffmpeg_fixtures.h"
#include "support/log_capture.h"
#include "support/media_check.h"
#include "support/temp_dir.h"
#include "utils/link_param.h"
#include "utils/system_error_text.h"

#include <gtest/gtest.h>

#include <QTest>

#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

constexpr int SEGMENTS = 3;
const std::string KEY = "0123456789abcdef";
const std::string EXPLICIT_IV_HEX = "000102030405060708090a0b0c0d0e0f";

// Real MPEG-TS segments, made once for the whole program.
const std::vector<std::string>& ts_segments()
{
    static const auto* segments = [] {
        auto* bodies = new std::vector<std::string>;
        TempDir dir("lk-task-media");
        for (const auto& file : make_ts_segments(dir.path(), SEGMENTS, 1))
            bodies->push_back(read_file(file));
        return bodies;
    }();
    return *segments;
}

// The segments joined: what every plain output must hold exactly.
const fs::path& ts_source()
{
    static const fs::path* source = [] {
        static const TempDir dir("lk-pipeline-source");
        auto* file = new fs::path(dir.path() / "source.ts");
        std::ofstream out(*file, std::ios::binary);
        for (const auto& segment : ts_segments())
            out << segment;
        return file;
    }();
    return *source;
}

std::string media_playlist(const std::vector<std::string>& uris, const std::string& head = "")
{
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n" + head;
    for (const auto& uri : uris)
        text += "#EXTINF:1.0,\n" + uri + "\n";
    return text + "#EXT-X-ENDLIST\n";
}

std::vector<std::string> segment_names(const std::string& prefix, int count = SEGMENTS)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(fmt::format("{}{}.ts", prefix, i));
    return names;
}

class Pipeline : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        config_manager().set("concurrent_segments", 1); // segments finish in playlist order
    }

    // A master playlist whose best variant lists the plain segments.
    void add_plain_stream(const std::string& dir = "/high/")
    {
        site.add("/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=200000\n/low/index.m3u8\n"
                                 "#EXT-X-STREAM-INF:BANDWIDTH=900000\nhigh/index.m3u8\n");
        site.add("/low/index.m3u8", media_playlist(segment_names("missing")));
        const auto names = segment_names("seg");
        site.add(dir + "index.m3u8", media_playlist(names));
        for (int i = 0; i < SEGMENTS; ++i)
            site.add(dir + names[i], ts_segments()[i]);
    }

    std::string run_task(DownloadTaskManager& manager, const std::string& url, const std::string& save_name,
                         TaskRecorder& recorder, const std::optional<std::string>& referer = std::nullopt)
    {
        const std::string name = manager.create_task(url, save_name, referer);
        manager.register_callback(name, recorder.callback());
        EXPECT_TRUE(manager.start_task(name));
        return name;
    }

    static std::vector<std::string> failure_tail(const TaskInfo& task)
    {
        const auto lines = task.detail_lines.to_vector();
        return {lines.end() - std::min<std::ptrdiff_t>(2, lines.size()), lines.end()};
    }

    fs::path temp_dir_of(const std::string& name) const
    {
        return downloads.path() / (std::string(TEMP_DIR_PREFIX) + name);
    }

    HlsSite site;
};

struct StreamCase {
    std::string label;
    std::string playlist_path;
    friend std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.label; }
};

class PipelineStreams : public Pipeline, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(PipelineStreams, PlaylistBecomesAnMp4WithTheSuccessLog)
{
    add_plain_stream();
    // AES-128 with the IV from the sequence number, and with an explicit IV.
    const auto names = segment_names("enc");
    site.add("/aes-seq/key.bin", KEY);
    site.add("/aes-seq/index.m3u8",
             media_playlist(names, "#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"));
    site.add("/aes-iv/index.m3u8",
             media_playlist(names, "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k.bin\",IV=0x" + EXPLICIT_IV_HEX + "\n"));
    site.add("/keys/k.bin", KEY);
    for (int i = 0; i < SEGMENTS; ++i) {
        site.add("/aes-seq/" + names[i],
                 aes128_cbc_encrypt(ts_segments()[i], KEY, SegmentDownloader::_sequence_to_iv(7 + i)));
        site.add("/aes-iv/" + names[i], aes128_cbc_encrypt(ts_segments()[i], KEY, hex_bytes(EXPLICIT_IV_HEX)));
    }
    site.start();

    TaskRecorder recorder;
    auto manager = make_manager();
    const std::string name =
        run_task(*manager, site.url(GetParam().playlist_path), "clip", recorder, site.url("/site"));
    const TaskInfo task = wait_until_finished(*manager, name);

    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_EQ(task.progress, 100.0);
    EXPECT_EQ(task.output_file, downloads.path() / "clip.mp4");
    EXPECT_EQ(task.total_segments, static_cast<std::size_t>(SEGMENTS));
    EXPECT_EQ(task.segment_files.size(), static_cast<std::size_t>(SEGMENTS));
    EXPECT_FALSE(fs::exists(temp_dir_of(name)));

    EXPECT_TRUE(holds_exactly(task.output_file, {ts_source()}));

    std::vector<std::string> expected = {i18n()("parsing_address"), i18n()("start_downloading_segments")};
    for (int i = 0; i < SEGMENTS; ++i) {
        expected.push_back(i18n()("downloading_progress",
                                  {{"filename", DownloadTaskManager::_shorten_segment_url(task.segments[i].uri)},
                                   {"downloaded", static_cast<long long>(i + 1)},
                                   {"total", static_cast<long long>(SEGMENTS)}}));
    }
    expected.push_back(i18n()("segments_complete"));
    expected.push_back("merging");
    expected.push_back(i18n()("merging_complete"));
    expected.push_back(i18n()("download_finished", {{"filename", path_to_utf8(task.output_file)}}));
    auto lines = task.detail_lines.to_vector();
    // A master playlist's quality line (its text is the choice tests' matter).
    const std::string quality = i18n()("quality_line", {{"label", std::string()}});
    if (lines.size() > 1 && lines[1].starts_with(quality))
        lines.erase(lines.begin() + 1);
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    const std::string merging_line = lines[SEGMENTS + 3];
    EXPECT_TRUE(merging_line == i18n()("merging_segments", {{"indicator", ""}}) ||
                merging_line == i18n()("merging_segments", {{"indicator", "."}}) ||
                merging_line == i18n()("merging_segments", {{"indicator", ".."}}) ||
                merging_line == i18n()("merging_segments", {{"indicator", "..."}}))
        << merging_line;
    lines[SEGMENTS + 3] = "merging";
    EXPECT_EQ(lines, expected);

    EXPECT_EQ(recorder.statuses(), (std::vector<TaskStatus>{TaskStatus::PARSING, TaskStatus::DOWNLOADING,
                                                            TaskStatus::MERGING, TaskStatus::COMPLETED}));
    const auto first_segment_path = task.segments[0].uri.substr(site.url("").size());
    EXPECT_EQ(site.referer_seen(first_segment_path), site.url("/site"));
    EXPECT_TRUE(log->has_message(fmt::format("任务 {} 解析完成，共 {} 个片段", name, SEGMENTS)));
    EXPECT_TRUE(log->has_message(fmt::format("任务 {} 完成", name)));
}

INSTANTIATE_TEST_SUITE_P(Streams, PipelineStreams,
                         ::testing::Values(StreamCase{"Plain", "/master.m3u8"},
                                           StreamCase{"AesSequenceIv", "/aes-seq/index.m3u8"},
                                           StreamCase{"AesExplicitIv", "/aes-iv/index.m3u8"}),
                         [](const auto& info) { return info.param.label; });

TEST_F(Pipeline, PlaylistNotFoundFailsWithTheHttpErrorText)
{
    site.start();
    TaskRecorder recorder;
    auto manager = make_manager();
    const std::string name = run_task(*manager, site.url("/gone.m3u8"), "clip", recorder);
    const TaskInfo task = wait_until_finished(*manager, name);

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_FALSE(task.error_message.empty());
    EXPECT_EQ(failure_tail(task), (std::vector<std::string>{i18n()("download_failed"), task.error_message}));
    EXPECT_EQ(task.detail_lines[0], i18n()("parsing_address"));
    EXPECT_EQ(task.progress, 0.0);
    EXPECT_FALSE(fs::exists(temp_dir_of(name)));
    EXPECT_TRUE(log->has_message(fmt::format("任务 {} 失败: {}", name, task.error_message)));
    EXPECT_EQ(recorder.seen().back().status, TaskStatus::FAILED);
}

// What a failure shows is the catalogued text in the interface language; the
// URL, curl's and the system's own words go to the log.
TEST_F(Pipeline, FailuresShowTheCataloguedTextAndLogTheDetail)
{
    site.add("/busy.m3u8", "busy", 503);
    add_plain_stream();
    site.start();
    const fs::path locked = downloads.path() / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Root writes into any folder: a file where the task's folder goes stops it.
    const bool root = ::geteuid() == 0;
    struct Case {
        std::string url;
        fs::path folder; // empty: the test's own
        std::string text;
        std::string detail; // in the HTTP client's or the manager's log
    };
    const std::vector<Case> cases{
        {site.url("/gone.m3u8"), {}, http::http_status_text(404), "HTTP status 404: " + site.url("/gone.m3u8")},
        {site.url("/busy.m3u8"), {}, http::http_status_text(503), "HTTP status 503: " + site.url("/busy.m3u8")},
        {"http://127.0.0.1:1/refused.m3u8", {}, i18n()("curl_cannot_connect"), "http://127.0.0.1:1/refused.m3u8"},
        {site.url("/master.m3u8"), root ? downloads.path() : locked,
         system_error_text(std::make_error_code(root ? std::errc::not_a_directory : std::errc::permission_denied)),
         path_to_utf8(root ? downloads.path() : locked)},
    };
    LogCapture client_log(get_logger("HttpClient"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + path_to_utf8(c.folder));
        const bool blocked = !c.folder.empty();
        config_manager().set("download_dir", path_to_utf8(blocked ? c.folder : downloads.path()));
        TaskRecorder recorder;
        auto manager = make_manager();
        const std::string name = manager->create_task(c.url, "clip");
        if (blocked && root)
            write_file(downloads.path() / (std::string(TEMP_DIR_PREFIX) + name), "in the way");
        manager->register_callback(name, recorder.callback());
        ASSERT_TRUE(manager->start_task(name));
        const TaskInfo task = wait_until_finished(*manager, name);
        ASSERT_EQ(task.status, TaskStatus::FAILED);
        EXPECT_EQ(task.error_message, c.text);
        EXPECT_EQ(failure_tail(task), (std::vector<std::string>{i18n()("download_failed"), c.text}));
        EXPECT_TRUE(client_log.sink().contains(c.detail) || log->contains(c.detail)) << c.detail;
    }
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(Pipeline, FailedSegmentsFailTheTaskWhenRetriesAreLimited)
{
    config_manager().set("max_retries", 3);
    const auto names = segment_names("seg");
    site.add("/v/index.m3u8", media_playlist(names));
    site.add("/v/seg0.ts", ts_segments()[0]); // never merged: the task fails first
    site.add("/v/seg1.ts", "busy", 503);
    site.add("/v/seg2.ts", ts_segments()[2]);
    site.start();

    TaskRecorder recorder;
    auto manager = make_manager();
    const std::string name = run_task(*manager, site.url("/v/index.m3u8"), "clip", recorder);
    const TaskInfo task = wait_until_finished(*manager, name);

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    // The download failed: the segment and its cause.
    const std::string expected = "下载失败：片段 " + DownloadTaskManager::_shorten_segment_url(site.url("/v/seg1.ts")) +
                                 "：" + http::http_status_text(503);
    EXPECT_EQ(task.error_message, expected);
    EXPECT_EQ(failure_tail(task), (std::vector<std::string>{i18n()("download_failed"), expected}));
    EXPECT_EQ(task.progress, 98.0); // every segment was processed
    EXPECT_EQ(task.speed, 0.0);
    EXPECT_TRUE(task.current_segment_name.empty());
    EXPECT_EQ(site.count("/v/seg1.ts"), 3);
    EXPECT_FALSE(fs::exists(temp_dir_of(name)));
}

TEST_F(Pipeline, UnlimitedRetriesGoOnToAMergeThatFails)
{
    // The first segment cannot be decrypted (17 bytes): it fails without retry.
    const auto names = segment_names("seg");
    site.add("/v/key.bin", KEY);
    site.add("/v/index.m3u8", media_playlist(names, "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"));
    site.add("/v/seg0.ts", std::string(17, 'x'));
    for (int i = 1; i < SEGMENTS; ++i)
        site.add("/v/" + names[i], aes128_cbc_encrypt(ts_segments()[i], KEY, SegmentDownloader::_sequence_to_iv(i)));
    site.start();

    TaskRecorder recorder;
    auto manager = make_manager();
    const std::string name = run_task(*manager, site.url("/v/index.m3u8"), "clip", recorder);
    const TaskInfo task = wait_until_finished(*manager, name);

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    // Not the merge: the download failed, for that segment and that cause.
    EXPECT_TRUE(task.error_message.starts_with("下载失败：片段 ")) << task.error_message;
    EXPECT_NE(task.error_message.find("seg0.ts"), std::string::npos) << task.error_message;
    EXPECT_NE(task.error_message.find(i18n()("decrypt_data_length", {{"length", 17LL}})), std::string::npos)
        << task.error_message;
    EXPECT_EQ(failure_tail(task), (std::vector<std::string>{i18n()("download_failed"), task.error_message}));
    const auto statuses = recorder.statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), TaskStatus::MERGING), statuses.end());
    EXPECT_EQ(task.progress, 99.0);
    EXPECT_FALSE(fs::exists(temp_dir_of(name)));
}

TEST_F(Pipeline, EmptyPlaylistGoesFromTwoToNinetyNineAndFailsToMerge)
{
    site.add("/empty.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-ENDLIST\n");
    site.start();
    TaskRecorder recorder;
    auto manager = make_manager();
    const std::string name = run_task(*manager, site.url("/empty.m3u8"), "clip", recorder);
    const TaskInfo task = wait_until_finished(*manager, name);

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_EQ(task.error_message, i18n()("video_merge_failed_cause", {{"cause", i18n()("merge_cause_no_media")}}));
    std::vector<double> progress;
    for (const auto& seen : recorder.seen()) {
        if (progress.empty() || progress.back() != seen.progress)
            progress.push_back(seen.progress);
    }
    EXPECT_EQ(progress, (std::vector<double>{0.0, 2.0, 99.0}));
    ASSERT_EQ(task.detail_lines.size(), 6u); // no line for any segment
    EXPECT_EQ(task.detail_lines[1], i18n()("start_downloading_segments"));
    EXPECT_EQ(task.detail_lines[2], i18n()("segments_complete"));
    EXPECT_FALSE(fs::exists(downloads.path() / "clip.mp4")); // the claim's empty file is gone
}

TEST_F(Pipeline, MissingFfmpegFailsTheTask)
{
    site.add("/v/index.m3u8", media_playlist(segment_names("seg")));
    site.start();
    TaskRecorder recorder;
    auto manager = make_manager(missing_ffmpeg());
    const std::string name = run_task(*manager, site.url("/v/index.m3u8"), "clip", recorder);
    const TaskInfo task = wait_until_finished(*manager, name);

    ASSERT_EQ(task.status, TaskStatus::FAILED);
    EXPECT_EQ(task.error_message, "FFmpeg 不可用");
    EXPECT_EQ(failure_tail(task), (std::vector<std::string>{i18n()("download_failed"), "FFmpeg 不可用"}));
    EXPECT_EQ(task.progress, 2.0);
    EXPECT_EQ(site.segment_requests(), 0);
}

// FFmpeg processes that are children of this test program.
int ffmpeg_children()
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state, parent;
        if (stat >> pid >> comm >> state >> parent && parent == std::to_string(getpid()) && comm == "(ffmpeg)")
            ++count;
    }
    return count;
}

TEST_F(Pipeline, CancelBreaksOffTransfersAndFfmpegAtOnce)
{
    add_plain_stream();
    site.hold("/high/seg2.ts"); // answered only when the test ends: a transfer that hangs
    site.start();
    TaskRecorder recorder;
    auto manager = make_manager();
    const std::string name = run_task(*manager, site.url("/master.m3u8"), "clip", recorder);
    wait_for(*manager, name, [](const TaskInfo& t) { return t.segments_downloaded >= 2; });
    ASSERT_TRUE(QTest::qWaitFor([] { return ffmpeg_children() > 0; }, 5000)); // merging has begun

    const auto cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(manager->cancel_task(name));
    EXPECT_TRUE(QTest::qWaitFor([] { return ffmpeg_children() == 0; }, 1000));
    manager.reset(); // waits for the task's threads
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(2));
    EXPECT_FALSE(fs::exists(temp_dir_of(name)));
}

TEST_F(Pipeline, CancelDuringTheDownloadEndsCancelledAndCleansUp)
{
    add_plain_stream();
    site.hold_segments();
    site.start();
    std::shared_ptr<const TaskInfo> record;
    std::string name;
    TaskRecorder recorder;
    {
        auto manager = make_manager();
        name = run_task(*manager, site.url("/master.m3u8"), "clip", recorder);
        wait_for(*manager, name, [](const TaskInfo& t) { return t.status == TaskStatus::DOWNLOADING; });
        for (int i = 0; i < 3000 && site.segment_requests() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(site.segment_requests(), 0);
        record = manager->_registered_task(name);

        EXPECT_TRUE(manager->cancel_task(name));
        EXPECT_EQ(recorder.seen().back().status, TaskStatus::CANCELLED);
        EXPECT_TRUE(manager->get_all_tasks().empty());
        EXPECT_FALSE(manager->side_entries(name).any());
        site.gate.open(); // the request under way finishes; the worker sees the cancel
    }                     // the manager waits for its threads here
    EXPECT_EQ(record->status, TaskStatus::CANCELLED);
    for (const auto& line : record->detail_lines)
        EXPECT_NE(line, i18n()("download_failed"));
    EXPECT_FALSE(fs::exists(temp_dir_of(name)));
    EXPECT_LT(site.segment_requests(), SEGMENTS); // the stop skipped the rest
    EXPECT_TRUE(log->has_message(fmt::format("任务 {} 已取消", name)));
}

TEST_F(Pipeline, LimitOfOneQueuesTheSecondTaskUntilTheFirstMerges)
{
    add_plain_stream();
    site.hold_segments();
    site.start();
    TaskRecorder first_recorder;
    TaskRecorder second_recorder;
    std::atomic<bool> started_on_merge{false};
    auto manager = make_manager();

    const std::string first = run_task(*manager, site.url("/master.m3u8"), "first", first_recorder);
    wait_for(*manager, first, [](const TaskInfo& t) { return t.status == TaskStatus::DOWNLOADING; });

    const std::string second = manager->create_task(site.url("/master.m3u8"), "second");
    manager->register_callback(second, second_recorder.callback());
    EXPECT_TRUE(manager->start_task(second));
    EXPECT_EQ(manager->get_task(second)->status, TaskStatus::WAITING);
    EXPECT_FALSE(manager->side_entries(second).thread);
    EXPECT_TRUE(log->has_message(fmt::format("任务 {} 进入等待队列（已运行 1/1）", second)));
    EXPECT_FALSE(manager->start_task(first)); // a task never runs twice

    // What the main window's tick does, at the moment the first task merges.
    manager->register_callback(first, [&](const TaskInfo& info) {
        if (info.status == TaskStatus::MERGING && !started_on_merge)
            started_on_merge = manager->start_task(second) && manager->side_entries(second).thread;
    });
    site.gate.open();

    EXPECT_EQ(wait_until_finished(*manager, first).status, TaskStatus::COMPLETED);
    EXPECT_TRUE(started_on_merge);
    const TaskInfo done = wait_until_finished(*manager, second);
    EXPECT_EQ(done.status, TaskStatus::COMPLETED) << done.error_message;
    EXPECT_EQ(done.output_file, downloads.path() / "second.mp4");
}

TEST_F(Pipeline, SameSaveNameFinishingTogetherGetsTwoFiles)
{
    config_manager().set("concurrent_tasks", 2);
    add_plain_stream();
    site.hold_segments();
    site.start();
    TaskRecorder recorders[2];
    auto manager = make_manager();

    const std::string a = run_task(*manager, site.url("/master.m3u8"), "clip", recorders[0]);
    const std::string b = run_task(*manager, site.url("/master.m3u8"), "clip", recorders[1]);
    for (const auto& name : {a, b})
        wait_for(*manager, name, [](const TaskInfo& t) { return t.status == TaskStatus::DOWNLOADING; });
    site.gate.open();

    std::set<std::string> outputs;
    for (const auto& name : {a, b}) {
        const TaskInfo task = wait_until_finished(*manager, name);
        ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
        const std::string file = path_to_utf8(task.output_file.filename());
        outputs.insert(file);
        EXPECT_EQ(task.detail_lines.back(),
                  i18n()("download_finished", {{"filename", path_to_utf8(task.output_file)}}));
        EXPECT_TRUE(holds_exactly(task.output_file, {ts_source()}));
    }
    EXPECT_EQ(outputs, (std::set<std::string>{"clip.mp4", "clip (1).mp4"}));
}

TEST_F(Pipeline, ExistingFileGivesTheNextFreeName)
{
    add_plain_stream();
    site.start();
    write_file(downloads / "clip.mp4", "older video");
    TaskRecorder recorder;
    auto manager = make_manager();
    const std::string name = run_task(*manager, site.url("/master.m3u8"), "clip", recorder);
    const TaskInfo task = wait_until_finished(*manager, name);
    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_EQ(task.output_file, downloads.path() / "clip (1).mp4");
    // The finished line names the whole path, so the file can be found.
    EXPECT_EQ(task.detail_lines.back(),
              i18n()("download_finished", {{"filename", path_to_utf8(downloads.path() / "clip (1).mp4")}}));
    EXPECT_EQ(read_file(downloads / "clip.mp4"), "older video");
}

// A page title of 90 CJK characters is 270 bytes, more than a file name can
// hold: the name is shortened, the MP4 written and the task completed, also
// when the shortened name is taken already.
TEST_F(Pipeline, TitleLongerThanAFileNameIsShortenedAndCompletes)
{
    add_plain_stream();
    site.start();
    std::string title;
    for (int i = 0; i < 90; ++i)
        title += "\u957f";
    TaskRecorder recorder;
    auto manager = make_manager();
    std::vector<fs::path> outputs;
    for (int run = 0; run < 2; ++run) {
        const std::string name = run_task(*manager, site.url("/master.m3u8"), title, recorder);
        const TaskInfo task = wait_until_finished(*manager, name);
        ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
        const std::string file_name = path_to_utf8(task.output_file.filename());
        EXPECT_LE(file_name.size(), MAX_FILE_NAME_BYTES) << file_name;
        EXPECT_TRUE(is_valid_utf8(file_name)) << file_name;
        EXPECT_TRUE(file_name.starts_with(title.substr(0, 60 * 3))) << file_name;
        EXPECT_TRUE(holds_exactly(task.output_file, {ts_source()}));
        outputs.push_back(task.output_file);
    }
    EXPECT_NE(outputs[0], outputs[1]);
    EXPECT_EQ(path_to_utf8(outputs[1].stem()), path_to_utf8(outputs[0].stem()) + " (1)");
}

} // namespace
} // namespace larkspan::test

namespace larkspan::test {
namespace {

TEST_F(Pipeline, StalledDownloadRequestsThePageAndTheMasterPlaylist)
{
    add_plain_stream();
    site.add("/page", "<html></html>");
    site.hold_segments();
    site.start();
    TaskRecorder recorder;
    TaskManagerOptions options;
    options.keepalive_interval = std::chrono::milliseconds(100);
    auto manager = make_manager(nullptr, std::move(options));
    const std::string name = manager->create_task(site.url("/master.m3u8"), "clip", site.url("/"), site.url("/page"));
    ASSERT_TRUE(manager->start_task(name));

    for (int i = 0; i < 3000 && (site.count("/page") < 1 || site.count("/master.m3u8") < 2); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(site.count("/page"), 1);
    EXPECT_GE(site.count("/master.m3u8"), 2); // the task's own URL, not the chosen variant
    // Keep-alive requests are made like the task's others, with its headers.
    EXPECT_EQ(site.referer_seen("/page"), site.url("/"));
    site.gate.open();
    EXPECT_EQ(wait_until_finished(*manager, name).status, TaskStatus::COMPLETED);
}

TEST_F(Pipeline, DownloadFolderChangedMidwayReceivesTheOutput)
{
    add_plain_stream();
    site.hold_segments();
    site.start();
    TempDir new_downloads("lk-task-new-downloads");
    TaskRecorder recorder;
    auto manager = make_manager();
    const std::string name = run_task(*manager, site.url("/master.m3u8"), "clip", recorder);
    wait_for(*manager, name, [](const TaskInfo& t) { return t.status == TaskStatus::DOWNLOADING; });
    EXPECT_TRUE(fs::exists(temp_dir_of(name)));
    config_manager().set("download_dir", path_to_utf8(new_downloads.path()));
    site.gate.open();

    const TaskInfo task = wait_until_finished(*manager, name);
    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    EXPECT_EQ(task.output_file, new_downloads.path() / "clip.mp4");
    EXPECT_EQ(task.temp_dir, temp_dir_of(name));
    EXPECT_FALSE(fs::exists(temp_dir_of(name)));
    EXPECT_FALSE(fs::exists(new_downloads.path() / (std::string(TEMP_DIR_PREFIX) + name)));
}

} // namespace
} // namespace larkspan::test
