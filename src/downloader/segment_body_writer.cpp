#include "downloader/segment_body_writer.h"

#include "downloader/segment_downloader.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "utils/helper.h"
#include "utils/media_sniffer.h"

#include <cerrno>
#include <system_error>

namespace larkspan {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("SegmentDownloader");
    return logger;
}

ContentKind kind_of(std::string_view head)
{
    return sniff_content(head.substr(0, SegmentBodyWriter::SNIFF_BYTES));
}

bool is_error_page(ContentKind kind)
{
    return kind == ContentKind::Html || kind == ContentKind::Xml || kind == ContentKind::Json;
}

// Decrypted bytes worth going on with: media, or a picture that may hide it.
bool looks_like_media(std::string_view plain)
{
    const ContentKind kind = kind_of(plain);
    return is_media_content(kind) || kind == ContentKind::Image;
}

ContentError not_media(ContentKind kind, const std::string& segment_uri)
{
    log()->warn("片段内容不是媒体数据 ({}): {}", content_kind_text(kind), segment_uri);
    return ContentError(i18n()("segment_not_media", {{"kind", content_kind_text(kind)}}));
}

void release(std::string& buffer)
{
    std::string().swap(buffer);
}

} // namespace

SegmentBodyWriter::SegmentBodyWriter(fs::path output, std::string segment_uri, std::optional<SegmentCipher> cipher)
    : output_(std::move(output)), segment_uri_(std::move(segment_uri)), cipher_(std::move(cipher))
{
}

SegmentBodyWriter::~SegmentBodyWriter()
{
    if (opened_ && !finished_) {
        // A partial file must never pass for the segment.
        out_.close();
        std::error_code ec;
        fs::remove(output_, ec);
    }
}

void SegmentBodyWriter::restart()
{
    cipher_head_.clear();
    stream_.reset();
    plain_head_.clear();
    image_scan_ = 0;
    plain_judged_ = false;
    written_ = 0;
    if (opened_) {
        out_.close();
        out_.open(output_, std::ios::binary | std::ios::trunc);
        if (!out_)
            _fail_write();
    }
}

void SegmentBodyWriter::take(std::string_view bytes)
{
    if (!cipher_) {
        _plain(bytes);
        return;
    }
    if (!stream_) {
        cipher_head_.append(bytes);
        if (cipher_head_.size() >= CIPHER_HEAD)
            _judge_cipher(false);
        return;
    }
    decrypted_.clear();
    stream_->update(bytes, decrypted_);
    _plain(decrypted_);
}

std::uint64_t SegmentBodyWriter::finish()
{
    if (cipher_) {
        if (!stream_) {
            _judge_cipher(true);
        } else {
            decrypted_.clear();
            stream_->finish(decrypted_);
            _plain(decrypted_);
        }
    }
    if (!plain_judged_)
        _judge_plain(true);
    out_.close();
    if (!out_)
        _fail_write();
    finished_ = true;
    return written_;
}

// An error page answered in place of the encrypted segment: ciphertext is
// arbitrary bytes and may begin like a page by chance, so only what does not
// also decrypt into media counts as one.
void SegmentBodyWriter::_judge_cipher(bool whole)
{
    const ContentKind raw_kind = kind_of(cipher_head_);
    if (whole && is_error_page(raw_kind) && cipher_head_.size() % 16 != 0)
        throw not_media(raw_kind, segment_uri_);
    auto stream = std::make_unique<AesCbcStream>(cipher_->key, cipher_->iv);
    std::string plain;
    stream->update(cipher_head_, plain);
    if (whole)
        stream->finish(plain);
    if (!looks_like_media(plain)) {
        if (is_error_page(raw_kind))
            throw not_media(raw_kind, segment_uri_);
        if (cipher_->key_may_be_stale)
            throw KeyRefused(cipher_->key);
    }
    stream_ = std::move(stream);
    release(cipher_head_);
    _plain(plain);
}

void SegmentBodyWriter::_plain(std::string_view bytes)
{
    if (plain_judged_) {
        _write(bytes);
        return;
    }
    plain_head_.append(bytes);
    _judge_plain(false);
}

void SegmentBodyWriter::_judge_plain(bool whole)
{
    ContentKind kind = kind_of(plain_head_);
    if (kind == ContentKind::Image) {
        const auto behind = find_media_behind_image(plain_head_, whole, image_scan_);
        if (behind.state == MediaBehindImage::State::NeedMore && plain_head_.size() < IMAGE_LOOKAHEAD) {
            image_scan_ = behind.next;
            return;
        }
        if (behind.state == MediaBehindImage::State::Found) {
            log()->info("片段前有一张图片 ({} 字节)，已去掉: {}", behind.start, segment_uri_);
            plain_head_.erase(0, behind.start);
            kind = ContentKind::MpegTs; // by its sync bytes, whatever else it may begin like
        }
    } else if (!whole && plain_head_.size() < SNIFF_BYTES) {
        return;
    }
    if (!is_media_content(kind))
        throw not_media(kind, segment_uri_);
    plain_judged_ = true;
    _write(plain_head_);
    release(plain_head_);
}

void SegmentBodyWriter::_write(std::string_view bytes)
{
    if (!opened_) {
        opened_ = true;
        if (output_.has_parent_path())
            fs::create_directories(output_.parent_path());
        out_.open(output_, std::ios::binary | std::ios::trunc);
        if (!out_)
            _fail_write();
    }
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_)
        _fail_write();
    written_ += bytes.size();
}

void SegmentBodyWriter::_fail_write()
{
    const std::error_code error(errno, std::generic_category());
    out_.close();
    std::error_code ec;
    fs::remove(output_, ec);
    finished_ = true; // nothing left to clean up
    throw std::runtime_error(
        i18n()("segment_write_failed", {{"name", path_to_utf8(output_.filename())}, {"error", error.message()}}));
}

} // namespace larkspan
