#include "utils/media_sniffer.h"

#include "i18n/i18n.h"
#include "utils/text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace larkspan {

namespace {

constexpr std::size_t kTsPacket = 188;

unsigned char byte_at(std::string_view data, std::size_t i)
{
    return static_cast<unsigned char>(data[i]);
}

bool is_mpeg_ts(std::string_view head)
{
    if (head.empty() || byte_at(head, 0) != 0x47)
        return false;
    // A lone 0x47 is a weak sign; every packet start that we have must agree.
    for (std::size_t at = kTsPacket; at < head.size() && at < 8 * kTsPacket; at += kTsPacket) {
        if (byte_at(head, at) != 0x47)
            return false;
    }
    return true;
}

// The signature's length, or 0 when the head begins with no image.
std::size_t image_signature(std::string_view head)
{
    if (head.starts_with("\x89PNG\r\n\x1a\n"))
        return 8;
    if (head.starts_with("\xFF\xD8\xFF"))
        return 3;
    if (head.starts_with("GIF87a") || head.starts_with("GIF89a"))
        return 6;
    // "BM", the file size, and four reserved bytes that are zero.
    if (head.size() >= 14 && head.starts_with("BM") && head.substr(6, 4) == std::string_view("\0\0\0\0", 4))
        return 14;
    return 0;
}

bool is_mp4_box(std::string_view head)
{
    if (head.size() < 8)
        return false;
    static constexpr std::array<std::string_view, 10> kTypes = {"ftyp", "styp", "moof", "moov", "sidx",
                                                                "emsg", "prft", "free", "mdat", "skip"};
    const std::string_view type = head.substr(4, 4);
    return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

bool is_audio_frame(std::string_view head)
{
    // ADTS and MPEG audio frames begin with 11 or 12 set sync bits.
    return head.size() >= 2 && byte_at(head, 0) == 0xFF && (byte_at(head, 1) & 0xE0) == 0xE0;
}

std::string_view skip_blank(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    return text;
}

ContentKind sniff_text(std::string_view head)
{
    const std::string_view text = skip_blank(head);
    if (text.starts_with("WEBVTT"))
        return ContentKind::WebVtt;
    if (starts_with_nocase(text, "<!doctype html") || starts_with_nocase(text, "<html") ||
        starts_with_nocase(text, "<head") || starts_with_nocase(text, "<body"))
        return ContentKind::Html;
    if (text.starts_with("<"))
        return ContentKind::Xml;
    if (text.starts_with("{") || text.starts_with("["))
        return ContentKind::Json;
    const bool printable = std::all_of(head.begin(), head.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 || u == '\n' || u == '\r' || u == '\t';
    });
    return printable ? ContentKind::Text : ContentKind::Unknown;
}

} // namespace

ContentKind sniff_content(std::string_view head)
{
    if (head.empty())
        return ContentKind::Empty;
    // Before MPEG-TS: "GIF8" begins with its sync byte.
    if (image_signature(head) > 0)
        return ContentKind::Image;
    if (is_mpeg_ts(head))
        return ContentKind::MpegTs;
    if (head.starts_with("ID3"))
        return ContentKind::Id3;
    if (is_audio_frame(head))
        return ContentKind::Adts;
    if (head.size() >= 2 && byte_at(head, 0) == 0x0B && byte_at(head, 1) == 0x77)
        return ContentKind::Ac3;
    if (is_mp4_box(head))
        return ContentKind::Mp4Box;
    return sniff_text(head.substr(0, std::min<std::size_t>(head.size(), 512)));
}

bool is_media_content(ContentKind kind)
{
    switch (kind) {
    case ContentKind::MpegTs:
    case ContentKind::Id3:
    case ContentKind::Adts:
    case ContentKind::Ac3:
    case ContentKind::Mp4Box:
    case ContentKind::WebVtt:
        return true;
    default:
        return false;
    }
}

std::string content_kind_text(ContentKind kind)
{
    switch (kind) {
    case ContentKind::Empty:
        return i18n()("content_kind_empty");
    case ContentKind::Html:
        return i18n()("content_kind_html");
    case ContentKind::Xml:
        return i18n()("content_kind_xml");
    case ContentKind::Json:
        return i18n()("content_kind_json");
    case ContentKind::Text:
        return i18n()("content_kind_text");
    case ContentKind::Unknown:
        return i18n()("content_kind_unknown");
    case ContentKind::Image:
        return i18n()("content_kind_image");
    default:
        return i18n()("content_kind_media");
    }
}

MediaBehindImage find_media_behind_image(std::string_view head, bool whole, std::size_t scan_from)
{
    constexpr std::size_t kConfirm = 8; // packets: chance in image data 2^-64
    const std::size_t signature = image_signature(head);
    if (signature == 0)
        return {};
    const auto synced = [&](std::size_t at, std::size_t packets) {
        for (std::size_t k = 0; k < packets; ++k) {
            if (byte_at(head, at + k * kTsPacket) != 0x47)
                return false;
        }
        return true;
    };
    std::size_t at = std::max(scan_from, signature);
    for (; at + (kConfirm - 1) * kTsPacket < head.size(); ++at) {
        if (synced(at, kConfirm))
            return {MediaBehindImage::State::Found, at, 0};
    }
    if (!whole)
        return {MediaBehindImage::State::NeedMore, 0, at};
    // A short body: whole packets to its end.
    for (; at < head.size(); ++at) {
        const std::size_t rest = head.size() - at;
        if (rest % kTsPacket == 0 && synced(at, rest / kTsPacket))
            return {MediaBehindImage::State::Found, at, 0};
    }
    return {};
}

} // namespace larkspan
