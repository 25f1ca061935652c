#include "m3u8_handler/m3u8_handler.h"

#include "i18n/i18n.h"
#include "logger/logger.h"
#include "m3u8_handler/playlist_parser.h"
#include "m3u8_handler/request_headers.h"
#include "m3u8_handler/variant_choice.h"
#include "utils/helper.h"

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

} // namespace

M3U8Handler::M3U8Handler(const std::optional<std::string>& referer, const std::optional<std::string>& origin)
    : headers_(make_request_headers(referer, origin))
{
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

M3U8Handler::Fetched M3U8Handler::_fetch(const std::string& url) const
{
    log()->info("下载 M3U8 文件: {}", url);
    try {
        auto options = http::RequestOptions::with_timeout(PLAYLIST_TIMEOUT, headers_);
        options.accept_compressed = true;
        const auto response = http::get(url, options);
        log()->info("M3U8 文件下载成功");
        // Relative URIs resolve against where the playlist was found, after
        // redirects (RFC 3986 section 5.1.3).
        return {decode_text(response.body, http::charset_of(response.content_type)),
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
            throw PlaylistError("EXT-X-MEDIA-SEQUENCE 过大，分片序号溢出: " + media_sequence.to_string());
        }
        segments.push_back(
            SegmentInfo{absolute_uri(base_url, segment.uri), segment.duration, last_key_info, *sequence});
        segments.back().discontinuity = segment.discontinuity;
        segments.back().byte_range = segment.range;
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
    const PlaylistVariant& variant = best_variant(master.variants);
    const std::string sub_url = absolute_uri(base_url, variant.uri);
    log()->info("选择子 M3U8: {}", sub_url);
    Presentation presentation = _presentation(_fetch(sub_url), sub_url, depth + 1);
    const PlaylistRendition* rendition =
        variant.audio_group ? choose_audio_rendition(master.renditions, *variant.audio_group) : nullptr;
    if (!rendition || presentation.audio_rendition) {
        return presentation;
    }
    AudioRendition audio{rendition->name, rendition->language, std::nullopt};
    if (rendition->uri) {
        audio.uri = absolute_uri(base_url, *rendition->uri);
        log()->info("选择音轨: {} ({}) {}", audio.name, audio.language.value_or("-"), *audio.uri);
        presentation.audio = download_media_playlist(*audio.uri);
    }
    presentation.audio_rendition = std::move(audio);
    return presentation;
}

MediaPlaylist M3U8Handler::download_media_playlist(const std::string& url) const
{
    const Fetched fetched = _fetch(url);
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
