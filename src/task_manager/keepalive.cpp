// The keep-alive of a running task: while downloading stalls, the playlist
// (and the page it came from) is requested again so that the site keeps the
// session and its signed segment addresses valid.
#include "task_manager/download_task_manager.h"

#include "constants/constants.h"
#include "http/http_client.h"
#include "logger/logger.h"

namespace larkspan {

std::pair<std::shared_ptr<TaskEvent>, TaskThread> DownloadTaskManager::_start_m3u8_keepalive_worker(
    const std::string& task_name, const std::string& m3u8_url, std::function<std::size_t()> get_downloaded_count,
    std::shared_ptr<TaskEvent> cancel_event, const std::optional<std::string>& page_url,
    http::RequestOptions request_base)
{
    auto stop_event = std::make_shared<TaskEvent>();
    TaskThread thread = make_thread(
        "m3u8-keepalive-" + task_name,
        [this, task_name, m3u8_url, page_url, stop_event, cancel_event = std::move(cancel_event),
         get_downloaded_count = std::move(get_downloaded_count), base = std::move(request_base)] {
            keepalive_loop(task_name, m3u8_url, get_downloaded_count, *stop_event, *cancel_event, page_url, base);
        });
    if (!start_thread(thread))
        log_->warn("任务 {} 的保活线程无法启动", task_name);
    return {stop_event, thread};
}

void DownloadTaskManager::keepalive_loop(const std::string& task_name, const std::string& m3u8_url,
                                         const std::function<std::size_t()>& get_downloaded_count,
                                         const TaskEvent& stop_event, const TaskEvent& cancel_event,
                                         const std::optional<std::string>& page_url,
                                         const http::RequestOptions& request_base)
{
    std::size_t last_count = get_downloaded_count();
    while (!stop_event.wait_for(options_.keepalive_interval)) {
        if (cancel_event.is_set())
            return;
        const std::size_t current_count = get_downloaded_count();
        if (current_count == last_count) {
            if (page_url && !page_url->empty())
                keepalive_request(task_name, *page_url, false, current_count, request_base);
            keepalive_request(task_name, m3u8_url, true, current_count, request_base);
        }
        last_count = current_count;
    }
}

void DownloadTaskManager::keepalive_request(const std::string& task_name, const std::string& url, bool is_playlist,
                                            std::size_t current_count, const http::RequestOptions& request_base)
{
    const char* target = is_playlist ? "M3U8 " : "原始页面";
    http::RequestOptions options = request_base;
    options.connect_timeout = options_.keepalive_request_timeout;
    options.stall_timeout = options_.keepalive_request_timeout;
    if (options.headers.empty())
        options.headers = {{"User-Agent", std::string(USER_AGENT)}};
    try {
        try {
            // The body is not examined: read and dropped as it arrives.
            http::get_to_sink(
                url, [](std::string_view) { return true; }, options);
        } catch (const http::HttpError& e) {
            if (e.status() == 0)
                throw;
        }
        log_->debug("任务 {} 保活：{}请求成功（片段数未变: {}）", task_name, target, current_count);
    } catch (const std::exception& e) {
        log_->debug("任务 {} 保活：{}请求失败: {}", task_name, target, e.what());
    }
}

} // namespace larkspan
