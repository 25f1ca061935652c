#include "ui/presentation_describer.h"

#include "http/http_client.h"
#include "http/site_secrets.h"
#include "m3u8_handler/m3u8_handler.h"
#include "m3u8_handler/playlist_parser.h"
#include "m3u8_handler/request_headers.h"

#include <QMetaObject>

#include <chrono>
#include <exception>
#include <utility>

namespace larkspan {

namespace {

constexpr std::chrono::seconds DESCRIBE_TIMEOUT{20};

} // namespace

PresentationDescription fetch_description(const std::string& url, const DescribeRequest& request,
                                          std::function<bool()> stop)
{
    if (const std::string* text = handed_text_for(request.handed, url);
        text != nullptr && playlist_start(*text) == PlaylistStart::Yes) {
        return describe_playlist(M3U8Handler::decode_text(*text, ""), url);
    }
    auto options = http::RequestOptions::with_timeout(
        DESCRIBE_TIMEOUT, make_request_headers(request.referer, request.referer, request.context));
    options.proxy = request.proxy;
    options.secrets = http::SiteSecrets::for_playlist(url, request.context);
    options.accept_compressed = true;
    options.abort_if = std::move(stop);
    std::string body;
    // Something far larger than any playlist is a stream taken for one.
    const auto take = [&body](std::string_view chunk) {
        body.append(chunk);
        return body.size() <= M3U8Handler::MAX_PLAYLIST_BYTES;
    };
    const http::Response response = http::get_to_sink(url, take, options);
    const std::string text = M3U8Handler::decode_text(body, http::charset_of(response.content_type));
    return describe_playlist(text, response.final_url.empty() ? url : response.final_url);
}

QString describe_failure(const std::exception& failure)
{
    if (const auto* http_error = dynamic_cast<const http::HttpError*>(&failure);
        http_error != nullptr && http_error->status() > 0) {
        return QStringLiteral("HTTP %1").arg(http_error->status());
    }
    return QString::fromStdString(failure.what());
}

PresentationDescriber::PresentationDescriber(QObject* parent) : QObject(parent)
{
}

PresentationDescriber::~PresentationDescriber()
{
    // Every worker is asked to stop first, so the joins take moments (the
    // requests poll the stop token).
    cancel();
    workers_.clear();
}

void PresentationDescriber::describe(const std::string& url, const DescribeRequest& request)
{
    const std::uint64_t generation = ++generation_;
    ++variant_generation_;
    _start(Kind::Address, [this, generation, url, request](std::stop_token stop) {
        const auto stopped = [stop] { return stop.stop_requested(); };
        std::optional<PresentationDescription> description;
        QString cause;
        try {
            description = fetch_description(url, request, stopped);
        } catch (const std::exception& e) {
            cause = describe_failure(e);
        }
        if (stop.stop_requested()) {
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, description = std::move(description), cause] {
                if (generation != generation_) {
                    return;
                }
                if (description) {
                    emit described(*description);
                } else {
                    emit failed(cause);
                }
            },
            Qt::QueuedConnection);
    });
}

void PresentationDescriber::describe_variant(const std::string& variant_uri, const DescribeRequest& request)
{
    const std::uint64_t generation = ++variant_generation_;
    _start(Kind::Variant, [this, generation, variant_uri, request](std::stop_token stop) {
        const auto stopped = [stop] { return stop.stop_requested(); };
        std::optional<double> seconds;
        try {
            const auto description = fetch_description(variant_uri, request, stopped);
            if (description.media && !description.media->live) {
                seconds = description.media->duration;
            }
        } catch (const std::exception&) {
            // The size is then shown as unknown.
        }
        if (stop.stop_requested()) {
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, uri = QString::fromStdString(variant_uri), seconds] {
                if (generation == variant_generation_) {
                    emit variant_duration(uri, seconds);
                }
            },
            Qt::QueuedConnection);
    });
}

void PresentationDescriber::cancel()
{
    ++generation_;
    ++variant_generation_;
    for (auto& entry : workers_) {
        entry.second.request_stop();
    }
}

void PresentationDescriber::_start(Kind kind, Job job)
{
    for (auto& [worker_kind, worker] : workers_) {
        if (worker_kind == kind) {
            worker.request_stop();
        }
    }
    workers_.emplace_back(kind, std::jthread(std::move(job)));
}

} // namespace larkspan
