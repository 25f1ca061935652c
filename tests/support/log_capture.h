#pragma once
// Collects the messages of one component logger while a test runs.
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace larkspan::test {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    bool contains(const std::string& text)
    {
        const auto all = messages();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& m) { return m.find(text) != std::string::npos; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        messages_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> messages_;
};

// Attaches a capture sink to a logger for the lifetime of the object.
class LogCapture {
public:
    explicit LogCapture(std::shared_ptr<spdlog::logger> log)
        : log_(std::move(log)), sink_(std::make_shared<CaptureSink>())
    {
        log_->sinks().push_back(sink_);
    }
    ~LogCapture()
    {
        auto& sinks = log_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    CaptureSink& sink() { return *sink_; }

private:
    std::shared_ptr<spdlog::logger> log_;
    std::shared_ptr<CaptureSink> sink_;
};

} // namespace larkspan::test
