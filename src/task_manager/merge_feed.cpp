#include "task_manager/merge_feed.h"

#include "ffmpeg_manager/fragmented_mp4.h"
#include "ffmpeg_manager/merge_session.h"
#include "ffmpeg_manager/mp4_tracks.h"
#include "i18n/i18n.h"
#include "task_manager/run_join.h"
#include "utils/helper.h"
#include "utils/thread_name.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <utility>

namespace fs = std::filesystem;

namespace larkspan {

MergeFeed::MergeFeed(std::shared_ptr<FFmpegManager> ffmpeg, fs::path output_file, const std::vector<FeedItem>& items,
                     MergeFeedOptions options)
    : ffmpeg_(std::move(ffmpeg)), output_file_(std::move(output_file)), options_(std::move(options)),
      complete_(!options_.open_ended)
{
    single_run_ = complete_ && std::none_of(items.begin() + std::min<std::size_t>(1, items.size()), items.end(),
                                            [](const FeedItem& item) { return item.starts_run.has_value(); });
    add_items(items);
    thread_ = std::thread([this] { run(); });
}

MergeFeed::~MergeFeed()
{
    cancel();
    if (thread_.joinable())
        thread_.join();
}

void MergeFeed::add_items(const std::vector<FeedItem>& items)
{
    {
        std::lock_guard lock(mutex_);
        if (complete_ && !items_.empty())
            return;
        items_.insert(items_.end(), items.begin(), items.end());
        slots_.resize(items_.size(), Slot::Pending);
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

void MergeFeed::end_here()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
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

std::optional<double> MergeFeed::source_start() const
{
    std::lock_guard lock(mutex_);
    return source_start_;
}

std::vector<MergeFeed::RunPlace> MergeFeed::runs() const
{
    std::lock_guard lock(mutex_);
    if (!done_)
        return {};
    std::vector<RunPlace> places;
    for (const Part& part : parts_)
        places.push_back({part.discontinuity_sequence, part.source_start, part.output_start});
    return places;
}

double MergeFeed::fed_seconds() const
{
    std::lock_guard lock(mutex_);
    return fed_seconds_;
}

std::size_t MergeFeed::fed_segments() const
{
    std::lock_guard lock(mutex_);
    return fed_segments_;
}

std::vector<fs::path> MergeFeed::kept_apart() const
{
    std::lock_guard lock(mutex_);
    return kept_apart_;
}

std::optional<std::string> MergeFeed::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

void MergeFeed::segment_done(std::size_t index, const fs::path& path, SegmentOutcome outcome, const std::string& cause)
{
    bool failed_now = false;
    {
        std::lock_guard lock(mutex_);
        if (index >= slots_.size())
            return;
        slots_[index] = outcome == SegmentOutcome::Written  ? Slot::Written
                        : outcome == SegmentOutcome::Failed ? Slot::Failed
                                                            : Slot::Skipped;
        // Only a segment not written can be a failure's cause: no text per segment written.
        if (outcome == SegmentOutcome::Written)
            paths_[index] = path;
        else
            causes_[index] =
                cause.empty() ? i18n()("merge_cause_unreadable", {{"name", path_to_utf8(path.filename())}}) : cause;
        // Without a recording to keep, a segment lost for good ends it all at once.
        if (outcome == SegmentOutcome::Failed && !options_.keep_partial && !failure_) {
            failure_ = i18n()("merge_cause_unreadable", {{"name", path_to_utf8(path.filename())}});
            failed_now = true;
        }
    }
    changed_.notify_all();
    if (failed_now && options_.on_failure)
        options_.on_failure();
}

std::optional<std::string> MergeFeed::finish(const std::function<void(int)>& heartbeat, std::chrono::milliseconds poll)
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
    if (failure_ && !kept_)
        throw MergeFailure(*failure_);
    return kept_ ? failure_ : std::nullopt;
}

void MergeFeed::run()
{
    set_current_thread_name("merge-feed");
    try {
        feed_all();
    } catch (const std::exception& e) {
        if (session_)
            session_->abort();
        session_.reset();
        end_with(std::string(e.what()));
        if (options_.on_failure)
            options_.on_failure();
    }
}

void MergeFeed::fail_now(const std::string& cause)
{
    if (!options_.keep_partial)
        throw MergeFailure(cause);
    {
        std::lock_guard lock(mutex_);
        if (!failure_)
            failure_ = cause;
    }
    if (options_.on_failure)
        options_.on_failure();
}

void MergeFeed::feed_all()
{
    std::optional<RunBoundary> hole; // items skipped since the last one fed
    for (std::size_t index = 0;; ++index) {
        fs::path path;
        const Next next = wait_for_slot(index, path);
        if (next == Next::Stop) {
            if (session_)
                session_->abort();
            session_.reset();
            end_with(std::nullopt);
            return;
        }
        if (next == Next::End)
            break;
        if (next == Next::Skip) {
            hole = RunBoundary::Gap;
            continue;
        }
        if (next == Next::Fail) {
            std::string cause;
            {
                std::lock_guard lock(mutex_);
                if (const auto it = causes_.find(index); it != causes_.end())
                    cause = it->second;
            }
            fail_now(cause);
            break;
        }
        std::optional<RunBoundary> boundary;
        {
            std::lock_guard lock(mutex_);
            boundary = index == 0 ? std::nullopt : items_[index].starts_run;
        }
        if (hole && boundary != RunBoundary::Discontinuity && index > 0)
            boundary = RunBoundary::Gap;
        hole.reset();
        try {
            feed_item(index, path, boundary);
        } catch (const MergeFailure& e) {
            if (!options_.keep_partial)
                throw;
            keep_failed_run(e);
            break;
        }
    }
    try {
        if (session_)
            close_run();
    } catch (const MergeFailure& e) {
        if (!options_.keep_partial)
            throw;
        keep_failed_run(e);
    }
    if (parts_.empty()) {
        end_with(failure().value_or(i18n()("merge_cause_no_media")));
        return;
    }
    join_parts();
    const auto cause = failure();
    end_with(cause, cause.has_value());
}

void MergeFeed::feed_item(std::size_t index, const fs::path& path, std::optional<RunBoundary> boundary)
{
    FeedItem item;
    {
        std::lock_guard lock(mutex_);
        item = items_[index];
    }
    if (session_ && boundary)
        close_run();
    const bool opening = !session_;
    if (opening) {
        open_run(boundary, item.is_init || last_init_.empty() ? path : last_init_);
        open_part_.discontinuity_sequence = item.discontinuity_sequence;
        // Fragments after a hole still need their stream's init section.
        if (!item.is_init && !last_init_.empty())
            session_->feed_file(last_init_);
    }
    session_->feed_file(path);
    if (item.is_init) {
        last_init_ = path;
    } else {
        // FFmpeg has the bytes: the file is no longer needed, unless a later run may merge it again.
        if (!options_.keep_segments) {
            std::error_code ec;
            fs::remove(path, ec);
        }
        open_part_.seconds += item.duration;
        longest_segment_ = std::max(longest_segment_, item.duration);
        std::lock_guard lock(mutex_);
        fed_seconds_ += item.duration;
        ++fed_segments_;
    }
    check_streams(false);
    write_journal(opening);
}

MergeFeed::Next MergeFeed::wait_for_slot(std::size_t index, fs::path& path)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        if (cancelled_ || ending_ || (failure_ && !options_.keep_partial))
            return true;
        return index < slots_.size() ? slots_[index] != Slot::Pending : complete_;
    });
    if (cancelled_ || (failure_ && !options_.keep_partial))
        return Next::Stop;
    if (index >= slots_.size())
        return Next::End;
    // Ending on purpose: a segment broken off by the stop is no failure.
    if (ending_ && slots_[index] == Slot::Failed)
        return Next::End;
    switch (slots_[index]) {
    case Slot::Written:
        if (const auto it = paths_.find(index); it != paths_.end()) {
            path = std::move(it->second);
            paths_.erase(it); // fed once: the slot needs it no more
        }
        return Next::Feed;
    case Slot::Skipped:
        return Next::Skip;
    case Slot::Failed:
        return Next::Fail;
    case Slot::Pending:
        break;
    }
    return Next::End; // ending: what has not arrived is dropped
}

void MergeFeed::end_with(std::optional<std::string> failure, bool kept)
{
    {
        std::lock_guard lock(mutex_);
        if (failure && !failure_)
            failure_ = std::move(failure);
        if (cancelled_ && !failure_)
            failure_ = i18n()("merge_cause_cancelled");
        kept_ = kept;
        done_ = true;
    }
    changed_.notify_all();
}

} // namespace larkspan
