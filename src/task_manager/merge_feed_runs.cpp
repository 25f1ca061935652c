// The runs of a merge: opening and closing each one, checking that its
// streams can join the first run's, the journal a crash is recovered from,
// keeping what a failed run holds, and joining the runs at the end.
#include "task_manager/merge_feed.h"

#include "ffmpeg_manager/fragmented_mp4.h"
#include "ffmpeg_manager/merge_session.h"
#include "ffmpeg_manager/mp4_tracks.h"
#include "i18n/i18n.h"
#include "task_manager/run_join.h"
#include "utils/helper.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <utility>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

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
    write_journal(true);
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

void MergeFeed::write_journal(bool now)
{
    if (!options_.keep_partial || single_run_)
        return;
    if (!journal_)
        journal_ = std::make_unique<RecordingJournal>(run_output(0).parent_path());
    RecordingJournalData data{{}, longest_segment_};
    auto add = [&data](const Part& part, std::optional<double> start) {
        data.runs.push_back({path_to_utf8(part.path.filename()), part.boundary, part.discontinuity_sequence, start,
                             part.seconds, part.fragmented});
    };
    for (const Part& part : parts_)
        add(part, part.source_start);
    if (session_)
        add(open_part_, session_->source_start());
    journal_->record(data, now);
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
    const MergeInput input =
        options_.keep_partial ? MergeInput::recording_stream(first_run_probe_) : MergeInput::piped_stream();
    open_part_.fragmented = input.fragmented;
    session_ = ffmpeg_->start_merge(open_part_.path, input);
}

void MergeFeed::close_run()
{
    session_->finish();
    check_streams(true);
    open_part_.source_start = session_->source_start();
    session_.reset();
    parts_.push_back(open_part_);
    write_journal(true);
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
    std::vector<JoinedRun> runs;
    for (const Part& part : parts_)
        runs.push_back({part.path, part.source_start, part.seconds, part.boundary});
    try {
        join_runs(*ffmpeg_, runs, parts_.front().path.parent_path() / "parts.txt", output_file_);
        for (std::size_t i = 0; i < parts_.size(); ++i)
            parts_[i].output_start = runs[i].output_start;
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

} // namespace larkspan
