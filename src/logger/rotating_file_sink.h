#pragma once
#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace larkspan {

// Size-rotated log file: name, name.1 (newest) ... name.N (oldest). Rotates
// before a record that would bring the file to max_bytes or more. A record that
// cannot be written is dropped; logging goes on. Not spdlog's rotating sink:
// it puts the number before the extension (larkspan.1.log, not larkspan.log.1).
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws std::runtime_error when the file cannot be opened.
    RotatingFileSink(std::filesystem::path file, std::size_t max_bytes, int backup_count);
    ~RotatingFileSink() override;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void rotate();
    bool open();

    std::filesystem::path file_;
    std::size_t max_bytes_;
    int backup_count_;
    std::FILE* handle_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace larkspan
