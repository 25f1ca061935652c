#include "cli/json_view.h"

#include "cli/progress_text.h"
#include "utils/helper.h"

namespace larkspan::cli {

namespace {
using Json = nlohmann::ordered_json;
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(500);

Json task_event(const char* event, const TaskInfo& task)
{
    Json j = Json::object();
    j["event"] = event;
    j["task"] = task.task_name;
    return j;
}

} // namespace

JsonView::JsonView(SecretFilter filter, std::FILE* out) : filter_(std::move(filter)), out_(out)
{
}

void JsonView::emit(const Json& event)
{
    // Each text is filtered before JSON escapes it: a secret is matched as given.
    const std::string line = filter_.apply_json(event).dump(-1, ' ', false, Json::error_handler_t::replace);
    write_text(out_, line + "\n");
}

void JsonView::emit_log_lines(const TaskInfo& task, bool including_last)
{
    std::size_t& shown = shown_[task.task_name].log_lines;
    const std::size_t size = task.detail_lines.size();
    const std::size_t final_count = including_last || size == 0 ? size : size - 1;
    for (; shown < final_count; ++shown) {
        Json j = task_event("log", task);
        j["line"] = task.detail_lines[shown];
        emit(j);
    }
}

void JsonView::emit_progress(const TaskInfo& task)
{
    Json j = task_event("progress", task);
    j["percent"] = task.progress;
    j["bytes_done"] = task.bytes_done;
    j["bytes_total_estimate"] = task.bytes_total_estimate ? Json(*task.bytes_total_estimate) : Json();
    j["bytes_total_exact"] = task.bytes_total_exact;
    j["speed"] = task.speed;
    j["segments_done"] = task.segments_downloaded;
    j["segments_total"] = task.total_segments;
    j["live"] = task.live;
    if (task.live)
        j["recorded_seconds"] = task.recorded_seconds;
    if (const auto left = seconds_left(task))
        j["seconds_left"] = *left;
    if (retry_text(task)) {
        Json retrying = Json::object();
        retrying["segment"] = task.retry_segment;
        retrying["cause"] = task.retry_cause;
        retrying["attempt"] = task.retry_attempt;
        retrying["attempts"] = task.retry_limit > 0 ? Json(task.retry_limit) : Json("infinite");
        j["retrying"] = std::move(retrying);
    }
    emit(j);
    shown_[task.task_name].progress = std::chrono::steady_clock::now();
}

void JsonView::state_changed(const TaskInfo& task)
{
    emit_log_lines(task, false);
    Json j = task_event("state", task);
    j["url"] = task.m3u8_url;
    j["state"] = task_status_value(task.status);
    emit(j);
}

void JsonView::progressed(const TaskInfo& task)
{
    emit_log_lines(task, false);
    if (!is_finished_status(task.status) &&
        std::chrono::steady_clock::now() - shown_[task.task_name].progress >= PROGRESS_INTERVAL)
        emit_progress(task);
}

void JsonView::finished(const TaskInfo& task)
{
    emit_log_lines(task, true);
    Json j = task_event("result", task);
    j["state"] = task_status_value(task.status);
    if (task.status == TaskStatus::COMPLETED) {
        j["file"] = path_to_utf8(shown_path(task.output_file));
        j["size"] = file_size_of(task.output_file).value_or(0);
        if (task.live)
            j["recorded_seconds"] = task.recorded_seconds;
    } else if (task.status == TaskStatus::FAILED) {
        j["error"] = task.error_message;
    }
    emit(j);
}

void JsonView::continuing(const TaskInfo& task, std::size_t done, std::size_t total, const std::string& text)
{
    // The earlier run's log was shown by that run.
    shown_[task.task_name].log_lines = task.detail_lines.size();
    Json j = task_event("continuing", task);
    j["segments_done"] = done;
    j["segments_total"] = total;
    j["text"] = text;
    emit(j);
}

void JsonView::message(const std::string& text, bool error)
{
    Json j = Json::object();
    j["event"] = "message";
    j["level"] = error ? "error" : "info";
    j["text"] = text;
    emit(j);
}

} // namespace larkspan::cli
