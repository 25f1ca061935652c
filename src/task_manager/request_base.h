#pragma once
// How every request of a task run is made: the task's headers (ours, the
// page's referer, its request context), its cookie jar and secret headers
// (scoped per request host), the proxy, the speed limit shared by all tasks,
// and the run's stop. Built once per run and handed to every kind
// of request (playlists, keys, segments, renditions, the keep-alive).
#include "http/http_client.h"
#include "task_manager/task_info.h"

#include <functional>
#include <memory>

namespace larkspan {

http::RequestOptions make_request_base(const TaskInfo& task, http::ProxySettings proxy,
                                       std::shared_ptr<http::RateLimiter> rate_limiter, std::function<bool()> abort_if);

} // namespace larkspan
