#include "m3u8_handler/m3u8_handler.h"

#include "i18n/i18n.h"
#include "logger/logger.h"
#include "m3u8_handler/playlist_parser.h"
#include "m3u8_handler/request_headers.h"
#include "utils/helper.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <chrono>

namespace larkspan {

namespace {

constexpr std::chrono::seconds PLAYLIST_TIMEOUT{10};

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = get_logger("M3U8Handler");
    return logger;
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The first variant of the greatest bandwidth; a missing one counts as 0.
const PlaylistVariant& best_variant(const std::vector<PlaylistVariant>& variants) {
    const PlaylistVariant* best = &variants.front();
    for (const auto& variant : variants) {
        if (variant.bandwidth.value_or(0) > best->bandwidth.value_or(0)) {
            best = &variant;
        }
    }
    return *best;
}

KeyInfo make_key_info(const PlaylistKey& key, const std::string& base_url) {
    KeyInfo info{key.method, key.uri, key.iv, key.keyformat};
    if (info.uri && !info.uri->empty()) {
        info.uri = M3U8Handler::absolute_uri(base_url, *info.uri);
    }
    return info;
}

InitSection make_init_section(const PlaylistMap& map, const std::string& base_url) {
    InitSection init{M3U8Handler::absolute_uri(base_url, map.uri), std::nullopt, std::nullopt};
    if (map.range) {
        init.byte_range = ByteRange{map.range->length, map.range->offset.value_or(0)};
    }
    if (map.key) {
        init.key = make_key_info(*map.key, base_url);
    }
    return init;
}

std::string describe(const std::optional<std::string>& value) { return value.value_or("None"); }

} // namespace

M3U8Handler::M3U8Handler(const std::optional<std::string>& referer, const std::optional<std::string>& origin)
    : headers_(make_request_headers(referer, origin)) {}

std::string M3U8Handler::decode_text(const std::string& body, const std::string& charset) {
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

std::string M3U8Handler::absolute_uri(const std::string& base_url, const std::string& uri) {
    // Only a real http(s) URL is taken as written; "http_1.ts" is relative.
    // A data: URI carries its content itself.
    if (starts_with(uri, "http:") || starts_with(uri, "https:") || starts_with(uri, "data:")) {
        return uri;
    }
    return join_url(base_url, uri);
}

std::string M3U8Handler::download_m3u8(const std::string& url) const {
    return _fetch(url).text;
}

M3U8Handler::Fetched M3U8Handler::_fetch(const std::string& url) const {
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

ParseResult M3U8Handler::parse_m3u8(const std::string& m3u8_content, const std::string& base_url) const {
    return _parse_m3u8(m3u8_content, base_url, 0);
}

ParseResult M3U8Handler::_parse_m3u8(const std::string& m3u8_content, const std::string& base_url,
                                     int depth) const {
    try {
        log()->info("开始解析 M3U8 文件");
        const Playlist playlist = parse_playlist(m3u8_content);
        if (playlist.is_master && !playlist.variants.empty()) {
            return _follow_master(playlist.variants, base_url, depth);
        }
        const SequenceNumber media_sequence = playlist.media_sequence.value_or(SequenceNumber{0});
        std::vector<SegmentInfo> segments;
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
                last_key_info = segment.key ? std::optional<KeyInfo>(make_key_info(*segment.key, base_url))
                                            : std::nullopt;
            }
            std::optional<KeyInfo> key = last_key_info;
            const auto sequence = media_sequence.plus(i);
            if (!sequence) {
                throw PlaylistError("EXT-X-MEDIA-SEQUENCE 过大，分片序号溢出: " + media_sequence.to_string());
            }
            segments.push_back(
                SegmentInfo{absolute_uri(base_url, segment.uri), segment.duration, std::move(key), *sequence});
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
        std::optional<KeyInfo> encryption = segments.empty() ? std::nullopt : segments.front().key;
        return {std::move(segments), std::move(encryption)};
    } catch (const std::exception& e) {
        log()->error("解析 M3U8 文件失败: {}", e.what());
        throw;
    }
}

ParseResult M3U8Handler::_follow_master(const std::vector<PlaylistVariant>& variants, const std::string& base_url,
                                        int depth) const {
    log()->info("检测到 Master Playlist，选择最高码率");
    if (depth >= MAX_MASTER_DEPTH) {
        throw PlaylistError(i18n()("playlist_too_deep", {{"depth", static_cast<long long>(MAX_MASTER_DEPTH)}}));
    }
    const std::string sub_url = absolute_uri(base_url, best_variant(variants).uri);
    log()->info("选择子 M3U8: {}", sub_url);
    const Fetched fetched = _fetch(sub_url);
    return _parse_m3u8(fetched.text, fetched.final_url, depth + 1);
}

ParseResult M3U8Handler::download_and_parse(const std::string& url) const {
    const Fetched fetched = _fetch(url);
    ParseResult result = parse_m3u8(fetched.text, fetched.final_url);
    if (const auto& key = result.second) {
        log()->info("M3U8 加密信息: METHOD={}, URI={}, IV={}", describe(key->method), describe(key->uri),
                    describe(key->iv));
    } else {
        log()->info("M3U8 文件未指定加密");
    }
    return result;
}

} // namespace larkspan
