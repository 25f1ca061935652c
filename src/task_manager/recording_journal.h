#pragma once
// What a recording's merge has written so far, kept beside its runs so that
// the runs can be joined after a crash exactly as at a normal end: the runs
// in order, how each one begins (afresh after a discontinuity, or after a
// hole with the source's timeline going on), where its timestamps began in
// the source, and how much media it holds. The journal is replaced whole on
// every change, after the open run's bytes have been synced, so that what it
// names is on the disk.
#include "task_manager/download_plan.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace larkspan {

struct RecordedRun {
    std::string file; // in the journal's folder
    RunBoundary boundary = RunBoundary::Discontinuity;
    std::uint64_t discontinuity_sequence = 0;
    std::optional<double> source_start;
    double seconds = 0.0;   // media fed into it
    bool fragmented = true; // plays up to its last whole fragment when cut off
};

struct RecordingJournalData {
    std::vector<RecordedRun> runs;
    double longest_segment = 0.0; // seconds
};

class RecordingJournal {
public:
    // The journal's file name inside a track's folder of runs.
    static constexpr const char* FILE_NAME = "runs.json";

    explicit RecordingJournal(std::filesystem::path folder,
                              std::chrono::milliseconds sync_interval = std::chrono::seconds(2));

    // The runs as they stand, the last one open (its file still growing):
    // synced and written at once when `now`, else when the last write is
    // older than the sync interval.
    void record(const RecordingJournalData& data, bool now);

    static std::optional<RecordingJournalData> read(const std::filesystem::path& folder);
    static std::string to_text(const RecordingJournalData& data);

private:
    std::filesystem::path folder_;
    std::chrono::milliseconds sync_interval_;
    std::chrono::steady_clock::time_point last_write_{};
};

} // namespace larkspan
