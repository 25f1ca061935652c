#pragma once
// --json: one JSON object per line on standard output for each event:
//   {"event":"state","task":..,"url":..,"state":"downloading"}
//   {"event":"progress","task":..,"percent":..,"bytes_done":..,
//    "bytes_total_estimate":..,"speed":..,"live":..,"recorded_seconds":..}
//   {"event":"log","task":..,"line":..}
//   {"event":"result","task":..,"state":"completed","file":..,"size":..}
//    (or "error" for a failed one; "state":"paused" for one paused by Ctrl-C)
//   {"event":"continuing","task":..,"segments_done":..,"segments_total":..,"text":..}
//    (a task that continues what an earlier run left)
//   {"event":"message","level":"error"|"info","text":..}
// Progress is sent at most twice a second per task.
#include "cli/task_view.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>

namespace larkspan::cli {

class JsonView final : public TaskView {
public:
    JsonView(SecretFilter filter, std::FILE* out);
    void state_changed(const TaskInfo& task) override;
    void progressed(const TaskInfo& task) override;
    void finished(const TaskInfo& task) override;
    void message(const std::string& text, bool error) override;
    void continuing(const TaskInfo& task, std::size_t done, std::size_t total, const std::string& text) override;

private:
    struct Shown {
        std::size_t log_lines = 0;
        std::chrono::steady_clock::time_point progress{};
    };
    void emit(const nlohmann::ordered_json& event);
    void emit_log_lines(const TaskInfo& task, bool including_last);
    void emit_progress(const TaskInfo& task);

    SecretFilter filter_;
    std::FILE* out_;
    std::map<std::string, Shown> shown_;
};

} // namespace larkspan::cli
