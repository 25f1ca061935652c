#include "task_manager/merge_feed.h"

#include "downloader/segment_downloader.h"
#include "ffmpeg_manager/concat_file.h"
#include "i18n/i18n.h"
#include "utils/helper.h"
#include "utils/thread_name.h"

namespace fs = std::filesystem;

namespace larkspan {

MergeFeed::MergeFeed(std::shared_ptr<FFmpegManager> ffmpeg, fs::path output_file, std::size_t total,
                     std::vector<std::size_t> run_starts)
    : ffmpeg_(std::move(ffmpeg)),
      output_file_(std::move(output_file)),
      run_starts_(std::move(run_starts)),
      slots_(total, Slot::Pending),
      paths_(total)
{
    std::erase_if(run_starts_, [total](std::size_t start) { return start == 0 || start >= total; });
    thread_ = std::thread([this] { run(); });
}

MergeFeed::~MergeFeed()
{
    cancel();
    if (thread_.joinable())
        thread_.join();
}

void MergeFeed::segment_done(std::size_t index, const fs::path& path, bool written)
{
    {
        std::lock_guard lock(mutex_);
        if (index >= slots_.size())
            return;
        slots_[index] = written ? Slot::Written : Slot::Failed;
        paths_[index] = path;
        if (!written && !failure_)
            failure_ = i18n()("merge_cause_unreadable", {{"name", path_to_utf8(path.filename())}});
    }
    changed_.notify_all();
}

void MergeFeed::cancel()
{
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

void MergeFeed::finish(const std::function<void(int)>& heartbeat, std::chrono::milliseconds poll)
{
    std::unique_lock lock(mutex_);
    for (int tick = 0; !done_; ++tick) {
        if (heartbeat) {
            lock.unlock();
            heartbeat(tick);
            lock.lock();
        }
        changed_.wait_for(lock, poll, [this] { return done_; });
    }
    if (failure_)
        throw MergeFailure(*failure_);
}

void MergeFeed::run()
{
    set_current_thread_name("merge-feed");
    std::unique_ptr<MergeSession> session;
    try {
        feed_all(session);
    } catch (const std::exception& e) {
        if (session)
            session->abort();
        end_with(std::string(e.what()));
    }
}

void MergeFeed::feed_all(std::unique_ptr<MergeSession>& session)
{
    if (slots_.empty()) {
        end_with(i18n()("merge_cause_no_media"));
        return;
    }
    std::size_t run = 0;
    for (std::size_t index = 0; index < slots_.size(); ++index) {
        fs::path path;
        if (!wait_for_slot(index, path)) {
            if (session)
                session->abort();
            end_with(std::nullopt);
            return;
        }
        if (run < run_starts_.size() && index == run_starts_[run]) {
            finish_run(session, run);
            ++run;
        }
        if (!session)
            session = ffmpeg_->start_merge(run_output(run));
        session->feed_file(path);
    }
    finish_run(session, run);
    if (!run_starts_.empty())
        join_runs(session);
    end_with(std::nullopt);
}

void MergeFeed::finish_run(std::unique_ptr<MergeSession>& session, std::size_t run)
{
    session->finish();
    const std::vector<std::string> streams = session->report().input_streams;
    session.reset();
    if (run == 0) {
        first_run_streams_ = streams;
        return;
    }
    if (streams != first_run_streams_) {
        auto join = [](const std::vector<std::string>& items) {
            std::string text;
            for (const auto& item : items)
                text += (text.empty() ? "" : "; ") + item;
            return text;
        };
        throw MergeFailure(i18n()("merge_cause_parameters_changed", {{"part", static_cast<long long>(run + 1)},
                                                                     {"before", join(first_run_streams_)},
                                                                     {"after", join(streams)}}));
    }
}

fs::path MergeFeed::run_output(std::size_t run) const
{
    if (run_starts_.empty())
        return output_file_;
    const fs::path parts = output_file_.parent_path() / SegmentDownloader::MERGE_PARTS_DIR_NAME;
    fs::create_directories(parts);
    return parts / ("part_" + std::to_string(run) + ".mp4");
}

void MergeFeed::join_runs(std::unique_ptr<MergeSession>& session)
{
    std::vector<fs::path> parts;
    for (std::size_t run = 0; run <= run_starts_.size(); ++run)
        parts.push_back(run_output(run));
    const fs::path list = output_file_.parent_path() / SegmentDownloader::MERGE_PARTS_DIR_NAME / "parts.txt";
    generate_concat_file(list.parent_path(), list, parts);
    session = ffmpeg_->start_merge(output_file_, MergeInput::concat_list(list));
    session->finish();
    session.reset();
}

bool MergeFeed::wait_for_slot(std::size_t index, fs::path& path)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_ || failure_ || slots_[index] != Slot::Pending; });
    if (cancelled_ || failure_ || slots_[index] != Slot::Written)
        return false;
    path = paths_[index];
    return true;
}

void MergeFeed::end_with(std::optional<std::string> failure)
{
    {
        std::lock_guard lock(mutex_);
        if (failure && !failure_)
            failure_ = std::move(failure);
        if (cancelled_ && !failure_)
            failure_ = i18n()("merge_cause_cancelled");
        done_ = true;
    }
    changed_.notify_all();
}

} // namespace larkspan
