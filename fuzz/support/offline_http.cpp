// The HTTP client of the fuzz build: no network. Every GET is answered from
// memory (fuzz::serve) and recorded, so a master playlist's chosen variant can
// be "fetched" and checked without a server.
#include "http/http_client.h"
#include "support/fuzz_support.h"

#include <optional>

namespace larkspan {

namespace {

struct OfflineServer {
    std::optional<std::string> body;
    std::vector<std::string> requests;
};

OfflineServer& server()
{
    static OfflineServer instance;
    return instance;
}

} // namespace

namespace fuzz {

void serve(std::string body)
{
    server().body = std::move(body);
}
void serve_nothing()
{
    server().body.reset();
}
const std::vector<std::string>& requested_urls()
{
    return server().requests;
}
void clear_requests()
{
    server().requests.clear();
}

} // namespace fuzz

namespace http {

Response get(const std::string& url, const RequestOptions&)
{
    server().requests.push_back(url);
    if (!server().body) {
        throw HttpError("offline: nothing served", url, 0);
    }
    Response response;
    response.status = 200;
    response.final_url = url;
    response.body = *server().body;
    response.content_length = response.body.size();
    return response;
}

Response get_to_sink(const std::string& url, const BodySink& sink, const RequestOptions& options,
                     const HeadHandler& on_head)
{
    Response response = get(url, options);
    std::string body = std::move(response.body);
    response.body.clear();
    if (on_head) {
        on_head(response);
    }
    if (!sink(body)) {
        throw TransferAborted(url);
    }
    return response;
}

// Served bodies carry no Content-Type, so there is never a charset.
std::string charset_of(std::string_view)
{
    return {};
}

} // namespace http

} // namespace larkspan
