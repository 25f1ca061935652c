#include "logger/rotating_file_sink.h"

#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

fs::path backup_name(const fs::path& file, int index)
{
    fs::path p = file;
    p += "." + std::to_string(index);
    return p;
}

} // namespace

RotatingFileSink::RotatingFileSink(fs::path file, std::size_t max_bytes, int backup_count)
    : file_(std::move(file)), max_bytes_(max_bytes), backup_count_(backup_count)
{
    if (!open())
        throw std::runtime_error("cannot open log file " + file_.string());
}

RotatingFileSink::~RotatingFileSink()
{
    if (handle_ != nullptr)
        std::fclose(handle_);
}

bool RotatingFileSink::open()
{
#if defined(_WIN32)
    handle_ = _wfopen(file_.c_str(), L"ab");
#else
    handle_ = std::fopen(file_.c_str(), "ab");
#endif
    if (handle_ == nullptr)
        return false;
    std::error_code ec;
    const auto size = fs::file_size(file_, ec);
    size_ = ec ? 0 : static_cast<std::size_t>(size);
    return true;
}

void RotatingFileSink::rotate()
{
    if (handle_ != nullptr) {
        std::fclose(handle_);
        handle_ = nullptr;
    }
    std::error_code ec;
    for (int i = backup_count_ - 1; i >= 1; --i) {
        const fs::path older = backup_name(file_, i);
        if (fs::exists(older, ec)) {
            fs::remove(backup_name(file_, i + 1), ec);
            fs::rename(older, backup_name(file_, i + 1), ec);
        }
    }
    if (backup_count_ > 0) {
        fs::remove(backup_name(file_, 1), ec);
        fs::rename(file_, backup_name(file_, 1), ec);
    } else {
        fs::remove(file_, ec);
    }
    open();
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // Another process may have written meanwhile: trust the file's real size.
    std::error_code ec;
    if (const auto on_disk = fs::file_size(file_, ec); !ec)
        size_ = static_cast<std::size_t>(on_disk);
    if (size_ > 0 && size_ + formatted.size() >= max_bytes_)
        rotate();
    if (handle_ == nullptr && !open())
        return;
    const std::size_t written = std::fwrite(formatted.data(), 1, formatted.size(), handle_);
    std::fflush(handle_);
    size_ += written;
}

void RotatingFileSink::flush_()
{
    if (handle_ != nullptr)
        std::fflush(handle_);
}

} // namespace larkspan
