// The client's option and failure types, apart from the transfer itself so
// that the fuzz build's offline client shares them.
#include "http/http_client.h"

namespace larkspan::http {

RequestOptions RequestOptions::with_timeout(std::chrono::seconds timeout, Headers headers)
{
    RequestOptions options;
    options.headers = std::move(headers);
    options.connect_timeout = timeout;
    options.stall_timeout = timeout;
    return options;
}

HttpError::HttpError(const std::string& message, std::string url, long status, std::string detail)
    : std::runtime_error(message), url_(std::move(url)), status_(status),
      detail_(detail.empty() ? message : std::move(detail))
{
}

TransferAborted::TransferAborted(const std::string& url)
    : std::runtime_error("transfer aborted by the receiver (" + url + ")")
{
}

RequestStopped::RequestStopped(const std::string& url) : std::runtime_error("request stopped (" + url + ")")
{
}

} // namespace larkspan::http
