#pragma once
#include "http/proxy_settings.h"
#include "http/request_context.h"
#include "m3u8_handler/handed_playlist.h"
#include "m3u8_handler/presentation_description.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace larkspan {

// What a read sends: the download's headers, through the download's proxy.
struct DescribeRequest {
    std::optional<std::string> referer;
    std::optional<http::RequestContext> context;
    http::ProxySettings proxy;
    // Answers for its own address instead of a request.
    HandedPlaylistPtr handed{};
};

// Fetches the address as the download would (or takes the handed text for
// it) and describes it. Throws as the
// HTTP client does, and PlaylistError for a body that is no playlist.
PresentationDescription fetch_description(const std::string& url, const DescribeRequest& request,
                                          std::function<bool()> stop = {});

// The failure's cause as the user sees it: "HTTP 404" for a status, else the
// exception's text.
QString describe_failure(const std::exception& failure);

// Reads addresses off the GUI thread, one worker thread per request. Only the
// latest request of each kind is answered: an answer for an address that was
// replaced meanwhile is dropped. Destruction stops and joins every worker.
class PresentationDescriber : public QObject {
    Q_OBJECT

public:
    explicit PresentationDescriber(QObject* parent = nullptr);
    ~PresentationDescriber() override;

    // The playlist behind `url`: answered by described() or failed().
    void describe(const std::string& url, const DescribeRequest& request);
    // A variant's media playlist, for its duration: answered by
    // variant_duration() (absent when it cannot be read or has none).
    void describe_variant(const std::string& variant_uri, const DescribeRequest& request);
    // Drops whatever is pending.
    void cancel();

signals:
    void described(const larkspan::PresentationDescription& description);
    void failed(const QString& cause);
    void variant_duration(const QString& variant_uri, std::optional<double> seconds);

private:
    enum class Kind { Address, Variant };
    using Job = std::function<void(std::stop_token)>;
    // A new job of a kind stops the earlier ones of that kind.
    void _start(Kind kind, Job job);

    std::uint64_t generation_ = 0;
    std::uint64_t variant_generation_ = 0;
    std::vector<std::pair<Kind, std::jthread>> workers_;
};

} // namespace larkspan
