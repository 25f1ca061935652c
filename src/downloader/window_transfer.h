#pragma once
// One streamed GET of a part of a resource that survives a connection cut
// off mid-body: the transfer goes on with a Range request from the bytes
// already received, when the server has said that it takes them.
#include "http/http_client.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan {

// Bytes [first, end) of a resource; no end: up to the resource's end.
struct ByteWindow {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> end;
};

// Receives the window's bytes in order.
class WindowSink {
public:
    virtual ~WindowSink() = default;
    // The server starts over (a 200 to a resume request): drop what was taken.
    virtual void restart() = 0;
    // Before the first byte of an answer: how many bytes of the window it
    // promises in all, counting those taken before; absent when unknown. May
    // throw to refuse the answer.
    virtual void announced(std::optional<std::uint64_t> window_bytes) = 0;
    // May throw to abort the transfer.
    virtual void take(std::string_view bytes) = 0;
};

// An answer that ended as its server meant it to without holding the window
// (short of its end, or another range): asking again brings the same, so it
// is no passing HTTP failure. `range_ignored`: a 200 answered a Range request.
class WindowNotServed : public http::HttpError {
public:
    WindowNotServed(const std::string& message, const std::string& url, bool range_ignored = false)
        : http::HttpError(message, url, 0), range_ignored_(range_ignored)
    {
    }
    bool range_ignored() const noexcept { return range_ignored_; }

private:
    bool range_ignored_;
};

struct WindowRequest {
    std::string url;
    http::RequestOptions options; // headers, time-outs, abort_if
    ByteWindow window;
    // Send a Range header from the first request on (a byte-range segment);
    // otherwise only resume requests carry one.
    bool ask_range = false;
};

struct WindowOutcome {
    std::uint64_t taken = 0;
    bool range_ignored = false; // a request with Range was answered 200
};

// Streams the window to `sink`, ending the transfer as soon as the window's
// end has passed. A transfer cut off after some bytes resumes with Range when
// the server announced "Accept-Ranges: bytes" or answered 206; a 206 must
// start where asked (or before), a 200 starts over. Throws http::HttpError
// when an attempt makes no progress; WindowNotServed when the body ends short
// of the window or when a Content-Range does not fit; http::RequestStopped;
// and what the sink throws. `on_bytes` (may be empty) hears of every byte taken.
WindowOutcome transfer_window(const WindowRequest& request, WindowSink& sink,
                              const std::function<void(std::size_t)>& on_bytes);

// The first byte and the total of "bytes a-b/total" ("*" gives no total);
// absent when the value cannot be read.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

} // namespace larkspan
