#include "downloader/window_transfer.h"

#include "i18n/i18n.h"
#include "logger/logger.h"
#include "utils/text.h"

#include <algorithm>
#include <charconv>

namespace larkspan {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("WindowTransfer");
    return logger;
}

std::optional<std::uint64_t> read_number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string range_header(std::uint64_t from, const std::optional<std::uint64_t>& end)
{
    return "bytes=" + std::to_string(from) + "-" + (end ? std::to_string(*end - 1) : std::string());
}

// One answer of the server: where its body starts in the resource and how
// its bytes reach the sink.
class Attempt {
public:
    Attempt(const WindowRequest& request, WindowSink& sink, WindowOutcome& outcome,
            const std::function<void(std::size_t)>& on_bytes)
        : request_(request), sink_(sink), outcome_(outcome), on_bytes_(on_bytes)
    {
    }

    // True when the server may be asked for a part (resume).
    bool resumable() const { return resumable_; }
    bool complete() const
    {
        return request_.window.end && request_.window.first + outcome_.taken >= *request_.window.end;
    }

    void on_head(const http::Response& head, bool asked_range)
    {
        const std::uint64_t want = request_.window.first + outcome_.taken;
        std::optional<std::uint64_t> resource_end;
        if (head.status == 206) {
            const auto range = parse_content_range(head.content_range);
            if (!range || range->first > want) {
                throw WindowNotServed(i18n()("segment_bad_content_range", {{"value", head.content_range}}),
                                      request_.url);
            }
            position_ = range->first;
            resumable_ = true;
            resource_end = range->last + 1;
        } else {
            // A 200 too short to reach the range's end is no whole resource
            // either: none of its bytes may pass for the range's.
            if (asked_range && request_.window.end && head.content_length &&
                *head.content_length < *request_.window.end) {
                throw WindowNotServed(
                    i18n()("segment_range_short",
                           {{"expected", static_cast<long long>(*request_.window.end - want)}, {"received", 0LL}}),
                    request_.url, true);
            }
            position_ = 0;
            if (outcome_.taken > 0) {
                sink_.restart();
                outcome_.taken = 0;
            }
            outcome_.range_ignored = outcome_.range_ignored || asked_range;
            resumable_ = head.accept_ranges == "bytes";
            resource_end = head.content_length;
        }
        std::optional<std::uint64_t> window_bytes;
        if (resource_end) {
            const std::uint64_t end =
                request_.window.end ? std::min(*request_.window.end, *resource_end) : *resource_end;
            window_bytes = end > request_.window.first ? end - request_.window.first : 0;
        }
        sink_.announced(window_bytes);
    }

    // False once the window is complete.
    bool on_chunk(std::string_view chunk)
    {
        const std::uint64_t want = request_.window.first + outcome_.taken;
        if (position_ < want) {
            const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), want - position_));
            chunk.remove_prefix(skip);
            position_ += skip;
        }
        if (request_.window.end) {
            chunk = chunk.substr(
                0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), *request_.window.end - want)));
        }
        if (!chunk.empty()) {
            sink_.take(chunk);
            outcome_.taken += chunk.size();
            position_ += chunk.size();
            if (on_bytes_) {
                on_bytes_(chunk.size());
            }
        }
        return !complete();
    }

private:
    const WindowRequest& request_;
    WindowSink& sink_;
    WindowOutcome& outcome_;
    const std::function<void(std::size_t)>& on_bytes_;
    std::uint64_t position_ = 0; // of the answer's next byte in the resource
    bool resumable_ = false;
};

} // namespace

std::optional<ContentRange> parse_content_range(std::string_view value)
{
    value = trim(value);
    if (!starts_with_nocase(value, "bytes ")) {
        return std::nullopt;
    }
    value = trim(value.substr(6));
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    const auto first = read_number(trim(value.substr(0, dash)));
    const auto last = read_number(trim(value.substr(dash + 1, slash - dash - 1)));
    const std::string_view total_text = trim(value.substr(slash + 1));
    const auto total = total_text == "*" ? std::nullopt : read_number(total_text);
    if (!first || !last || *last < *first || (total_text != "*" && (!total || *last >= *total))) {
        return std::nullopt;
    }
    return ContentRange{*first, *last, total};
}

WindowOutcome transfer_window(const WindowRequest& request, WindowSink& sink,
                              const std::function<void(std::size_t)>& on_bytes)
{
    WindowOutcome outcome;
    std::uint64_t best = 0; // bytes held after the best attempt so far
    while (true) {
        const std::uint64_t want = request.window.first + outcome.taken;
        const bool asked_range = request.ask_range || want > 0;
        http::RequestOptions options = request.options;
        if (asked_range) {
            options.headers.emplace_back("Range", range_header(want, request.window.end));
        }
        Attempt attempt(request, sink, outcome, on_bytes);
        try {
            http::get_to_sink(
                request.url, [&](std::string_view chunk) { return attempt.on_chunk(chunk); }, options,
                [&](const http::Response& head) { attempt.on_head(head, asked_range); });
        } catch (const http::TransferAborted&) {
            if (!attempt.complete()) {
                throw;
            }
        } catch (const http::HttpError& e) {
            // Cut off after some bytes: go on from there while each attempt
            // gets further than the one before.
            if (e.status() != 0 || !attempt.resumable() || outcome.taken <= best) {
                throw;
            }
            log()->info("传输中断，从第 {} 字节续传: {} - {}", request.window.first + outcome.taken, request.url,
                        e.what());
            best = outcome.taken;
            continue;
        }
        if (request.window.end && !attempt.complete()) {
            throw WindowNotServed(
                i18n()("segment_range_short",
                       {{"expected", static_cast<long long>(*request.window.end - request.window.first)},
                        {"received", static_cast<long long>(outcome.taken)}}),
                request.url, outcome.range_ignored);
        }
        return outcome;
    }
}

} // namespace larkspan
