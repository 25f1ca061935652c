#include "m3u8_handler/m3u8_handler.h"

#include "m3u8_handler/presentation_description.h"

#include "i18n/i18n.h"
#include "logger/logger.h"
#include "m3u8_handler/playlist_parser.h"
#include "m3u8_handler/request_headers.h"
#include "m3u8_handler/variant_choice.h"
#include "utils/helper.h"
#include "utils/media_sniffer.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <chrono>

namespace larkspan {

namespace {

constexpr std::chrono::seconds PLAYLIST_TIMEOUT{10};

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("M3U8Handler");
    return logger;
}

bool starts_with(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

KeyInfo make_key_info(const PlaylistKey& key, const std::string& base_url)
{
    KeyInfo info{key.method, key.uri, key.iv, key.keyformat};
    if (info.uri && !info.uri->empty()) {
        info.uri = M3U8Handler::absolute_uri(base_url, *info.uri);
    }
    return info;
}

InitSection make_init_section(const PlaylistMap& map, const std::string& base_url)
{
    InitSection init{M3U8Handler::absolute_uri(base_url, map.uri), std::nullopt, std::nullopt};
    if (map.range) {
        init.byte_range = ByteRange{map.range->length, map.range->offset.value_or(0)};
    }
    if (map.key) {
        init.key = make_key_info(*map.key, base_url);
    }
    return init;
}

std::string describe(const std::optional<std::string>& value)
{
    return value.value_or("None");
}

// Why a body is no playlist, naming what it is when that is known.
std::string not_a_playlist(std::string_view head)
{
    const ContentKind kind = sniff_content(head.substr(0, 4096));
    if (kind == ContentKind::Unknown || kind == ContentKind::Empty) {
        return i18n()("playlist_not_returned");
    }
    return i18n()("playlist_not_returned_kind", {{"kind", content_kind_text(kind)}});
}

PlaylistError too_large_playlist()
{
    return PlaylistError(i18n()("playlist_too_large",
                                {{"limit", format_file_size(static_cast<double>(M3U8Handler::MAX_PLAYLIST_BYTES))}}));
}

// A playlist body as it arrives: bounded, and refused as soon as its first
// bytes show that it is none.
class PlaylistBody {
public:
    void on_head(const http::Response& head)
    {
        const std::string charset = http::charset_of(head.content_type);
        decided_ = charset.starts_with("utf-16") || charset.starts_with("utf-32");
        if (head.content_length && *head.content_length > M3U8Handler::MAX_PLAYLIST_BYTES) {
            throw too_large_playlist();
        }
    }
    bool take(std::string_view chunk)
    {
        if (body_.size() + chunk.size() > M3U8Handler::MAX_PLAYLIST_BYTES) {
            throw too_large_playlist();
        }
        body_.append(chunk);
        if (!decided_) {
            const PlaylistStart start = playlist_start(body_);
            if (start == PlaylistStart::No) {
                throw PlaylistError(not_a_playlist(body_));
            }
            decided_ = start == PlaylistStart::Yes;
        }
        return true;
    }
    const std::string& body() const { return body_; }

private:
    std::string body_;
    bool decided_ = false;
};

// "HTTP 404", or the failure's own words without the URL.
std::string failure_cause(const std::exception& e)
{
    if (const auto* http_error = dynamic_cast<const http::HttpError*>(&e)) {
        if (http_error->status() > 0) {
            return "HTTP " + std::to_string(http_error->status());
        }
        const std::string text = e.what();
        const auto url_at = text.rfind(" (");
        return url_at == std::string::npos ? text : text.substr(0, url_at);
    }
    return e.what();
}

// Labels that tell the two variants apart: two of one height differ in bandwidth.
std::pair<std::string, std::string> distinct_labels(const PlaylistVariant& failed, const PlaylistVariant& used)
{
    std::string failed_label = quality_label(failed);
    std::string used_label = quality_label(used);
    if (failed_label == used_label && failed.height) {
        PlaylistVariant failed_rate = failed;
        PlaylistVariant used_rate = used;
        failed_rate.height.reset();
        used_rate.height.reset();
        failed_label += " " + quality_label(failed_rate);
        used_label += " " + quality_label(used_rate);
    }
    return {failed_label, used_label};
}

} // namespace

M3U8Handler::M3U8Handler(const std::optional<std::string>& referer, const std::optional<std::string>& origin,
                         std::function<bool()> stop)
{
    base_.headers = make_request_headers(referer, origin);
    base_.abort_if = std::move(stop);
}

M3U8Handler::M3U8Handler(http::RequestOptions base) : base_(std::move(base))
{
}

http::RequestOptions M3U8Handler::_request_options() const
{
    http::RequestOptions options = base_;
    options.connect_timeout = PLAYLIST_TIMEOUT;
    options.stall_timeout = PLAYLIST_TIMEOUT;
    options.accept_compressed = true;
    return options;
}

std::string M3U8Handler::decode_text(const std::string& body, const std::string& charset)
{
    QStringDecoder decoder(charset.empty() ? "UTF-8" : charset.c_str());
    if (!decoder.isValid()) {
        log()->warn("未知字符集 {}，按 UTF-8 解码", charset);
        decoder = QStringDecoder(QStringDecoder::Utf8);
    }
    QString text = decoder(QByteArrayView(body.data(), static_cast<qsizetype>(body.size())));
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    return text.toStdString();
}

std::string M3U8Handler::absolute_uri(const std::string& base_url, const std::string& uri)
{
    // Only a real http(s) URL is taken as written; "http_1.ts" is relative.
    // A data: URI carries its content itself.
    if (starts_with(uri, "http:") || starts_with(uri, "https:") || starts_with(uri, "data:")) {
        return uri;
    }
    return join_url(base_url, uri);
}

std::string M3U8Handler::download_m3u8(const std::string& url) const
{
    return _fetch(url).text;
}

M3U8Handler::Fetched M3U8Handler::_fetch(const std::string& url, bool may_take_handed) const
{
    if (const std::string* text = may_take_handed ? handed_text_for(handed_, url) : nullptr) {
        if (playlist_start(*text) == PlaylistStart::Yes) {
            log()->info("使用浏览器交来的 M3U8 文件 ({} 字节): {}", text->size(), url);
            return {decode_text(*text, ""), url};
        }
        log()->warn("浏览器交来的内容不是 M3U8 文件，改为下载: {}", url);
    }
    log()->info("下载 M3U8 文件: {}", url);
    try {
        PlaylistBody body;
        const auto response = http::get_to_sink(
            url, [&body](std::string_view chunk) { return body.take(chunk); }, _request_options(),
            [&body](const http::Response& head) { body.on_head(head); });
        log()->info("M3U8 文件下载成功");
        // Relative URIs resolve against where the playlist was found, after
        // redirects (RFC 3986 section 5.1.3).
        return {decode_text(body.body(), http::charset_of(response.content_type)),
                response.final_url.empty() ? url : response.final_url};
    } catch (const std::exception& e) {
        log()->error("下载 M3U8 文件失败: {}", e.what());
        throw;
    }
}

ParseResult M3U8Handler::parse_m3u8(const std::string& m3u8_content, const std::string& base_url) const
{
    MediaPlaylist video = _presentation(Fetched{m3u8_content, base_url}, base_url, 0).video;
    std::optional<KeyInfo> encryption = video.segments.empty() ? std::nullopt : video.segments.front().key;
    return {std::move(video.segments), std::move(encryption)};
}

Presentation M3U8Handler::_presentation(const Fetched& fetched, const std::string& url, int depth) const
{
    try {
        log()->info("开始解析 M3U8 文件");
        const Playlist playlist = parse_playlist(fetched.text);
        if (playlist.is_master && !playlist.variants.empty()) {
            return _follow_master(playlist, fetched.final_url, depth);
        }
        return Presentation{_media_playlist(playlist, url, fetched.final_url)};
    } catch (const std::exception& e) {
        log()->error("解析 M3U8 文件失败: {}", e.what());
        throw;
    }
}

MediaPlaylist M3U8Handler::_media_playlist(const Playlist& playlist, const std::string& url,
                                           const std::string& base_url) const
{
    const SequenceNumber media_sequence = playlist.media_sequence.value_or(SequenceNumber{0});
    MediaPlaylist media;
    media.url = url;
    media.ended = playlist.ended || playlist.playlist_type == "VOD";
    media.target_duration = playlist.target_duration.value_or(0.0);
    media.discontinuity_sequence = playlist.discontinuity_sequence.value_or(0);
    std::uint64_t run = media.discontinuity_sequence;
    std::vector<SegmentInfo>& segments = media.segments;
    segments.reserve(playlist.segments.size());
    std::shared_ptr<const PlaylistMap> last_map;
    std::shared_ptr<const PlaylistKey> last_key;
    std::optional<KeyInfo> last_key_info;
    std::shared_ptr<const InitSection> last_init;
    for (std::size_t i = 0; i < playlist.segments.size(); ++i) {
        const PlaylistSegment& segment = playlist.segments[i];
        // One conversion per key tag, however many segments it covers.
        if (segment.key != last_key) {
            last_key = segment.key;
            last_key_info = segment.key ? std::optional<KeyInfo>(make_key_info(*segment.key, base_url)) : std::nullopt;
        }
        const auto sequence = media_sequence.plus(i);
        if (!sequence) {
            throw PlaylistError(i18n()("playlist_sequence_overflow", {{"value", media_sequence.to_string()}}));
        }
        if (segment.discontinuity) {
            if (run == UINT64_MAX) {
                throw PlaylistError(i18n()("playlist_bad_discontinuity_sequence",
                                           {{"value", std::to_string(media.discontinuity_sequence)}}));
            }
            ++run;
        }
        segments.push_back(
            SegmentInfo{absolute_uri(base_url, segment.uri), segment.duration, last_key_info, *sequence});
        segments.back().discontinuity = segment.discontinuity;
        segments.back().byte_range = segment.range;
        segments.back().gap = segment.gap;
        segments.back().discontinuity_sequence = run;
        if (segment.map) {
            if (segment.map != last_map) {
                last_map = segment.map;
                last_init = std::make_shared<const InitSection>(make_init_section(*segment.map, base_url));
            }
            segments.back().init = last_init;
        }
    }
    log()->info("共找到 {} 个片段", segments.size());
    return media;
}

Presentation M3U8Handler::_follow_master(const Playlist& master, const std::string& base_url, int depth) const
{
    log()->info("检测到 Master Playlist，选择最高码率");
    if (depth >= MAX_MASTER_DEPTH) {
        throw PlaylistError(i18n()("playlist_too_deep", {{"depth", static_cast<long long>(MAX_MASTER_DEPTH)}}));
    }
    const PlaylistVariant* chosen = nullptr;
    Presentation presentation = _first_working_variant(master, base_url, depth, chosen);
    const PlaylistVariant& variant = *chosen;
    if (presentation.variant_label.empty())
        presentation.variant_label = variant_label(variant);
    const PlaylistRendition* rendition =
        variant.audio_group ? choose_audio_rendition(master.renditions, *variant.audio_group) : nullptr;
    if (!rendition || presentation.audio_rendition) {
        return presentation;
    }
    AudioRendition audio{rendition->name, rendition->language, std::nullopt, rendition->is_default};
    if (rendition->uri) {
        audio.uri = absolute_uri(base_url, *rendition->uri);
        log()->info("选择音轨: {} ({}) {}", audio.name, audio.language.value_or("-"), *audio.uri);
        presentation.audio = download_media_playlist(*audio.uri);
    }
    presentation.audio_rendition = std::move(audio);
    return presentation;
}

// Only a variant's own playlist falls back to the next variant. A nested
// master's failures are its own to handle: trying every sibling's chain in
// turn would multiply the requests with each level.
Presentation M3U8Handler::_first_working_variant(const Playlist& master, const std::string& base_url, int depth,
                                                 const PlaylistVariant*& chosen) const
{
    struct Failed {
        const PlaylistVariant* variant;
        std::string cause;
    };
    std::vector<Failed> failed;
    std::exception_ptr best_failure;
    for (const PlaylistVariant* candidate : ranked_variants(master.variants)) {
        const std::string sub_url = absolute_uri(base_url, candidate->uri);
        log()->info("选择子 M3U8: {}", sub_url);
        Fetched fetched;
        std::optional<Playlist> playlist;
        std::optional<Presentation> presentation;
        try {
            fetched = _fetch(sub_url);
            log()->info("开始解析 M3U8 文件");
            playlist = parse_playlist(fetched.text);
            if (!playlist->is_master || playlist->variants.empty()) {
                presentation = Presentation{_media_playlist(*playlist, sub_url, fetched.final_url)};
            }
        } catch (const std::exception& e) {
            if (!dynamic_cast<const http::HttpError*>(&e) && !dynamic_cast<const PlaylistError*>(&e)) {
                throw;
            }
            failed.push_back({candidate, failure_cause(e)});
            best_failure = best_failure ? best_failure : std::current_exception();
            log()->warn("子 M3U8 不可用 ({})，尝试下一个画质: {}", failed.back().cause, sub_url);
            continue;
        }
        if (!presentation) {
            presentation = _follow_master(*playlist, fetched.final_url, depth + 1);
        }
        std::vector<VariantFallback> fallbacks;
        for (const auto& [variant, cause] : failed) {
            auto [failed_label, used_label] = distinct_labels(*variant, *candidate);
            fallbacks.push_back(VariantFallback{std::move(failed_label), cause, std::move(used_label)});
        }
        fallbacks.insert(fallbacks.end(), presentation->fallbacks.begin(), presentation->fallbacks.end());
        presentation->fallbacks = std::move(fallbacks);
        chosen = candidate;
        return std::move(*presentation);
    }
    std::rethrow_exception(best_failure);
}

MediaPlaylist M3U8Handler::download_media_playlist(const std::string& url) const
{
    const Fetched fetched = _fetch(url, false);
    const Playlist playlist = parse_playlist(fetched.text);
    if (playlist.is_master) {
        throw PlaylistError(i18n()("playlist_not_media", {{"url", url}}));
    }
    return _media_playlist(playlist, url, fetched.final_url);
}

Presentation M3U8Handler::download_presentation(const std::string& url) const
{
    Presentation presentation = _presentation(_fetch(url), url, 0);
    const auto& segments = presentation.video.segments;
    if (const auto* key = segments.empty() || !segments.front().key ? nullptr : &*segments.front().key) {
        log()->info("M3U8 加密信息: METHOD={}, URI={}, IV={}", describe(key->method), describe(key->uri),
                    describe(key->iv));
    } else {
        log()->info("M3U8 文件未指定加密");
    }
    return presentation;
}

ParseResult M3U8Handler::download_and_parse(const std::string& url) const
{
    MediaPlaylist video = download_presentation(url).video;
    std::optional<KeyInfo> encryption = video.segments.empty() ? std::nullopt : video.segments.front().key;
    return {std::move(video.segments), std::move(encryption)};
}

} // namespace larkspan
