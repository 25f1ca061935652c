#pragma once
// What a task card says, decided from the record alone, in the current
// language: the file name, an activity line with the percentage or nothing
// at its right, and an amounts line (size, time left, recording limit or the
// failure).
#ifndef Q_MOC_RUN
#include "task_manager/task_info.h"
#endif

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace larkspan {

struct CardTexts {
    QString name;     // the file written, or the one that will be
    QString activity; // "Downloading · 3.4 MB/s", "Retrying 1 segment (HTTP 404)", "● Recording 02:14 · 48.3 MB"
    QString corner;   // "45%"; empty for a recording, whose length says more
    QString amounts;  // "12.3 MB of ~45 MB · 1 min left"; empty when nothing is known yet
};

// `file_missing`: a completed task's file is no longer where it was written.
// `output_size`: a completed task's file size, shown in place of the bytes fetched.
// `queue_place`: a waiting task's place among the waiting ones, from 1.
CardTexts card_texts(const TaskInfo& task, bool file_missing = false,
                     std::optional<std::uint64_t> output_size = std::nullopt,
                     std::optional<std::size_t> queue_place = std::nullopt);

// "2nd in queue", "第 2 位".
QString queue_place_text(std::size_t place);

// The written file's name once there is one, else the one the running
// download will write, else the save name with ".mp4".
QString card_file_name(const TaskInfo& task);

// "512 B", "1.5 KB", "12.3 MB": format_size, the one convention of every face.
QString size_text(std::uint64_t bytes);
// An estimate, as precise as it deserves: "45 MB", "4.5 GB".
QString estimate_text(std::uint64_t bytes);
// "0 B/s", "3.4 MB/s".
QString speed_text(double bytes_per_second);
// Media time as a clock: "02:14", "1:02:14".
QString clock_text(double seconds);
// "45 s left", "2 min left", "1 h 20 min left"; empty when the speed is 0
// or nothing is left.
QString time_left_text(std::uint64_t bytes_left, double bytes_per_second);
// "Retrying 1 segment (HTTP 404)"; empty when nothing is retrying.
QString retrying_text(const TaskInfo& task);
// A recording's running line: "● Recording 02:14 · 48.3 MB".
QString recording_text(const TaskInfo& task);

} // namespace larkspan
