#include "task_manager/recording_journal.h"

#include "logger/logger.h"
#include "task_manager/durable_file.h"
#include "utils/helper.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace larkspan {

namespace {

constexpr int JOURNAL_VERSION = 1;

} // namespace

RecordingJournal::RecordingJournal(fs::path folder, std::chrono::milliseconds sync_interval)
    : folder_(std::move(folder)), sync_interval_(sync_interval)
{
}

void RecordingJournal::record(const RecordingJournalData& data, bool now)
{
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - last_write_ < sync_interval_)
        return;
    last_write_ = time;
    // The open run's bytes first (those before it were synced as they
    // closed): the journal never names media that a power cut can take back.
    if (!data.runs.empty())
        sync_file(folder_ / path_from_utf8(data.runs.back().file));
    if (!write_file_atomically(folder_ / FILE_NAME, to_text(data)))
        get_logger("MergeFeed")->warn("无法写入录制记录 {}", path_to_utf8(folder_ / FILE_NAME));
}

std::string RecordingJournal::to_text(const RecordingJournalData& data)
{
    Json runs = Json::array();
    for (const RecordedRun& run : data.runs) {
        runs.push_back({{"file", run.file},
                        {"boundary", run.boundary == RunBoundary::Gap ? "gap" : "discontinuity"},
                        {"discontinuity_sequence", run.discontinuity_sequence},
                        {"source_start", run.source_start ? Json(*run.source_start) : Json(nullptr)},
                        {"seconds", run.seconds},
                        {"fragmented", run.fragmented}});
    }
    return Json{{"version", JOURNAL_VERSION}, {"longest_segment", data.longest_segment}, {"runs", runs}}.dump(1);
}

std::optional<RecordingJournalData> RecordingJournal::read(const fs::path& folder)
{
    std::ifstream in(folder / FILE_NAME, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Json json = Json::parse(text, nullptr, false);
    if (!json.is_object() || json.value("version", 0) != JOURNAL_VERSION || !json.contains("runs") ||
        !json["runs"].is_array())
        return std::nullopt;
    RecordingJournalData data;
    try {
        data.longest_segment = json.value("longest_segment", 0.0);
        for (const Json& entry : json["runs"]) {
            RecordedRun run;
            run.file = entry.at("file").get<std::string>();
            // A name that leaves the folder is no run of this recording.
            if (run.file.empty() || run.file.find_first_of("/\\") != std::string::npos || run.file.starts_with("."))
                return std::nullopt;
            run.boundary = entry.value("boundary", "") == "gap" ? RunBoundary::Gap : RunBoundary::Discontinuity;
            run.discontinuity_sequence = entry.value("discontinuity_sequence", std::uint64_t{0});
            if (entry.contains("source_start") && entry["source_start"].is_number())
                run.source_start = entry["source_start"].get<double>();
            run.seconds = entry.value("seconds", 0.0);
            run.fragmented = entry.value("fragmented", true);
            data.runs.push_back(std::move(run));
        }
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return data;
}

} // namespace larkspan
