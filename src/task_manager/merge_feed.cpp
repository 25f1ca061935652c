#include "task_manager/merge_feed.h"

#include "ffmpeg_manager/concat_file.h"
#include "ffmpeg_manager/fragmented_mp4.h"
#include "ffmpeg_manager/merge_session.h"
#include "ffmpeg_manager/mp4_tracks.h"
#include "i18n/i18n.h"
#include "utils/helper.h"
#include "utils/thread_name.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

// A run after a hole is placed by its source time only when that is
// plausible: after the run before it ends, and not half a day later.
constexpr double PLACEMENT_SLACK_SECONDS = 1.0;
constexpr double LONGEST_HOLE_SECONDS = 12 * 3600.0;

// A run whose streams cannot join the first run's.
class StreamsChanged : public MergeFailure {
public:
    using MergeFailure::MergeFailure;
};

// Below this much free room a failed recording session is taken for a full disk.
constexpr std::uintmax_t FULL_DISK_BYTES = 4u << 20;
// Room kept beyond a plain copy's own size, for its trailer and the file system.
constexpr std::uintmax_t PLAIN_COPY_MARGIN_BYTES = 1u << 20;

std::uintmax_t free_room(const fs::path& file)
{
    std::error_code ec;
    const auto space = fs::space(file.parent_path(), ec);
    return ec ? 0 : space.available;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : "; ") + item;
    return text;
}

} // namespace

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
        paths_.resize(items_.size());
        causes_.resize(items_.size());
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
        paths_[index] = path;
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
                cause = causes_[index];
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

void MergeFeed::keep_failed_run(const MergeFailure& failure)
{
    const fs::path part = open_part_.path;
    const bool refused = dynamic_cast<const StreamsChanged*>(&failure) != nullptr;
    std::optional<double> start;
    if (session_) {
        start = session_->source_start();
        session_->abort(); // a recording's file stays
    }
    session_.reset();
    std::string cause = failure.what();
    // The run that cannot join the others goes; those before it stay. A run
    // cut off (a full disk, FFmpeg gone) keeps what it holds in whole fragments.
    if (!refused && !part.empty() && trim_to_whole_fragments(part)) {
        open_part_.source_start = start;
        parts_.push_back(open_part_);
        if (parts_.size() == 1) {
            std::lock_guard lock(mutex_);
            source_start_ = start;
        }
    } else {
        std::error_code ec;
        fs::remove(part, ec);
    }
    if (!refused && free_room(part) < FULL_DISK_BYTES)
        cause = i18n()("recording_disk_full");
    fail_now(cause);
}

void MergeFeed::make_plain(const fs::path& fragmented)
{
    // A plain MP4 needs a whole copy: without room for it the fragmented file
    // is the output, which plays as well.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(fragmented, ec);
    if (!ec && free_room(fragmented) >= size + size / 64 + PLAIN_COPY_MARGIN_BYTES) {
        try {
            ffmpeg_->start_merge(output_file_, MergeInput::single_file(fragmented))->finish();
            fs::remove(fragmented, ec);
            return;
        } catch (const MergeFailure&) {
            fs::remove(output_file_, ec);
        }
    }
    fs::rename(fragmented, output_file_);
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
    if (!session_) {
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
        std::lock_guard lock(mutex_);
        fed_seconds_ += item.duration;
        ++fed_segments_;
    }
    check_streams(false);
}

void MergeFeed::open_run(std::optional<RunBoundary> boundary, const fs::path& first)
{
    open_part_ = Part{run_output(parts_.size()), std::nullopt, 0.0, boundary.value_or(RunBoundary::Discontinuity)};
    streams_checked_ = false;
    // Only a run after a discontinuity may change what the streams are.
    if ((parts_.empty() && !single_run_) || (!parts_.empty() && open_part_.boundary == RunBoundary::Discontinuity)) {
        const auto probed = probe_media_streams(ffmpeg_->ffmpeg_path, first);
        if (parts_.empty())
            first_run_probe_ = probed;
        else if (!probed.empty() && !first_run_probe_.empty() && probed != first_run_probe_)
            throw StreamsChanged(
                i18n()("merge_cause_parameters_changed", {{"part", static_cast<long long>(parts_.size() + 1)},
                                                          {"before", joined(first_run_probe_)},
                                                          {"after", joined(probed)}}));
    }
    // A recording is written in fragments, so a cut-off run still plays.
    session_ =
        ffmpeg_->start_merge(open_part_.path, options_.keep_partial ? MergeInput::recording_stream(first_run_probe_)
                                                                    : MergeInput::piped_stream());
}

void MergeFeed::close_run()
{
    session_->finish();
    check_streams(true);
    open_part_.source_start = session_->source_start();
    session_.reset();
    parts_.push_back(open_part_);
    if (parts_.size() == 1) {
        std::lock_guard lock(mutex_);
        source_start_ = open_part_.source_start;
    }
}

void MergeFeed::check_streams(bool final)
{
    const MergeReport& report = session_->report();
    // Known once FFmpeg has probed the run and begun its output.
    if (!report.saw_output && !final)
        return;
    if (parts_.empty()) {
        if (first_run_streams_.empty())
            first_run_streams_ = report.input_streams;
        return;
    }
    if (streams_checked_)
        return;
    streams_checked_ = true;
    if (report.input_streams != first_run_streams_) {
        throw StreamsChanged(
            i18n()("merge_cause_parameters_changed", {{"part", static_cast<long long>(parts_.size() + 1)},
                                                      {"before", joined(first_run_streams_)},
                                                      {"after", joined(report.input_streams)}}));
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

void MergeFeed::join_parts()
{
    if (parts_.size() == 1) {
        if (options_.keep_partial)
            make_plain(parts_.front().path);
        else if (parts_.front().path != output_file_)
            fs::rename(parts_.front().path, output_file_);
        return;
    }
    // The concat demuxer starts each file where the one before it ends, or
    // at the duration given for that one: a hole keeps its length.
    std::string list;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        list += "file " + quote_concat_path(path_to_utf8(fs::absolute(parts_[i].path))) + "\n";
        if (i + 1 == parts_.size())
            break;
        Part& next = parts_[i + 1];
        // Where the next run begins: the concat demuxer takes a file's length from its header.
        const auto layout = read_mp4_layout(parts_[i].path);
        next.output_start = parts_[i].output_start + (layout ? layout->duration_seconds : parts_[i].seconds);
        if (next.boundary != RunBoundary::Gap || !next.source_start || !parts_[i].source_start)
            continue;
        const double distance = *next.source_start - *parts_[i].source_start;
        if (distance >= parts_[i].seconds - PLACEMENT_SLACK_SECONDS && distance <= LONGEST_HOLE_SECONDS) {
            list += fmt::format("duration {:.6f}\n", distance);
            next.output_start = parts_[i].output_start + distance;
        }
    }
    const fs::path list_file = parts_.front().path.parent_path() / "parts.txt";
    std::ofstream out(list_file, std::ios::binary | std::ios::trunc);
    out << list;
    out.close();
    if (!out)
        throw MergeFailure(i18n()("merge_cause_unreadable", {{"name", path_to_utf8(list_file.filename())}}));
    try {
        auto session = ffmpeg_->start_merge(output_file_, MergeInput::concat_list(list_file));
        session->finish();
    } catch (const MergeFailure& e) {
        if (!options_.keep_partial)
            throw;
        // No room to join the runs: the first run is the output, the others
        // are kept apart.
        std::error_code ec;
        fs::remove(output_file_, ec);
        make_plain(parts_.front().path);
        std::lock_guard lock(mutex_);
        for (std::size_t i = 1; i < parts_.size(); ++i)
            kept_apart_.push_back(parts_[i].path);
        if (!failure_)
            failure_ = free_room(output_file_) < FULL_DISK_BYTES ? i18n()("recording_disk_full") : e.what();
    }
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
        path = paths_[index];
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
