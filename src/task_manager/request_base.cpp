#include "task_manager/request_base.h"

#include "http/site_secrets.h"
#include "m3u8_handler/request_headers.h"

#include <utility>

namespace larkspan {

http::RequestOptions make_request_base(const TaskInfo& task, http::ProxySettings proxy,
                                       std::shared_ptr<http::RateLimiter> rate_limiter, std::function<bool()> abort_if)
{
    http::RequestOptions base;
    base.headers = make_request_headers(task.site_referer, task.site_referer, task.request_context);
    base.secrets = http::SiteSecrets::for_playlist(task.m3u8_url, task.request_context);
    base.proxy = std::move(proxy);
    base.rate_limiter = std::move(rate_limiter);
    base.abort_if = std::move(abort_if);
    return base;
}

} // namespace larkspan
