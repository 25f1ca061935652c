#include "task_manager/merge_feed.h"

#include "downloader/segment_downloader.h"
#include "ffmpeg_manager/concat_file.h"
#include "i18n/i18n.h"
#include "utils/helper.h"
#include "utils/thread_name.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace larkspan {

MergeFeed::MergeFeed(std::shared_ptr<FFmpegManager> ffmpeg, fs::path output_file, std::size_t total,
                     std::vector<std::size_t> run_starts, bool open_ended)
    : ffmpeg_(std::move(ffmpeg)), output_file_(std::move(output_file)), slots_(total, Slot::Pending), paths_(total),
      complete_(!open_ended)
{
    keep_run_starts(run_starts, 1, total);
    single_run_ = complete_ && run_starts_.empty();
    thread_ = std::thread([this] { run(); });
}

void MergeFeed::keep_run_starts(const std::vector<std::size_t>& starts, std::size_t from, std::size_t to)
{
    for (const std::size_t start : starts) {
        if (start >= from && start < to && (run_starts_.empty() || start > run_starts_.back()))
            run_starts_.push_back(start);
    }
}

void MergeFeed::add_segments(std::size_t count, const std::vector<std::size_t>& run_starts)
{
    {
        std::lock_guard lock(mutex_);
        if (complete_)
            return;
        const std::size_t before = slots_.size();
        slots_.resize(before + count, Slot::Pending);
        paths_.resize(before + count);
        keep_run_starts(run_starts, std::max<std::size_t>(before, 1), slots_.size());
    }
    changed_.notify_all();
}

void MergeFeed::no_more_segments()
{
    {
        std::lock_guard lock(mutex_);
        complete_ = true;
    }
    changed_.notify_all();
}

std::optional<double> MergeFeed::source_start() const
{
    std::lock_guard lock(mutex_);
    return source_start_;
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
    std::size_t run = 0;
    for (std::size_t index = 0;; ++index) {
        fs::path path;
        const Next next = wait_for_slot(index, path);
        if (next == Next::End)
            break;
        if (next == Next::Stop) {
            if (session)
                session->abort();
            end_with(std::nullopt);
            return;
        }
        if (session && starts_run(index)) {
            finish_run(session, run);
            ++run;
        }
        if (!session)
            session = ffmpeg_->start_merge(run_output(run));
        session->feed_file(path);
    }
    if (!session) {
        end_with(i18n()("merge_cause_no_media"));
        return;
    }
    finish_run(session, run);
    join_runs(session, run + 1);
    end_with(std::nullopt);
}

bool MergeFeed::starts_run(std::size_t index)
{
    std::lock_guard lock(mutex_);
    return std::binary_search(run_starts_.begin(), run_starts_.end(), index);
}

void MergeFeed::finish_run(std::unique_ptr<MergeSession>& session, std::size_t run)
{
    session->finish();
    const std::vector<std::string> streams = session->report().input_streams;
    const std::optional<double> start = session->source_start();
    session.reset();
    if (run == 0) {
        first_run_streams_ = streams;
        std::lock_guard lock(mutex_);
        source_start_ = start;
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
    if (single_run_)
        return output_file_;
    // "merged.mp4" has its runs in "merged.parts".
    fs::path parts = output_file_;
    parts.replace_extension(".parts");
    fs::create_directories(parts);
    return parts / ("part_" + std::to_string(run) + ".mp4");
}

void MergeFeed::join_runs(std::unique_ptr<MergeSession>& session, std::size_t runs)
{
    if (single_run_)
        return;
    if (runs == 1) {
        fs::rename(run_output(0), output_file_);
        return;
    }
    std::vector<fs::path> parts;
    for (std::size_t run = 0; run < runs; ++run)
        parts.push_back(run_output(run));
    const fs::path list = parts.front().parent_path() / "parts.txt";
    generate_concat_file(list.parent_path(), list, parts);
    session = ffmpeg_->start_merge(output_file_, MergeInput::concat_list(list));
    session->finish();
    session.reset();
}

MergeFeed::Next MergeFeed::wait_for_slot(std::size_t index, fs::path& path)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return cancelled_ || failure_ || (index < slots_.size() ? slots_[index] != Slot::Pending : complete_);
    });
    if (cancelled_ || failure_)
        return Next::Stop;
    if (index >= slots_.size())
        return Next::End;
    if (slots_[index] != Slot::Written)
        return Next::Stop;
    path = paths_[index];
    return Next::Feed;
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
