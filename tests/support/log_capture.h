/*
 * Lets a test read back what the code under test logged. LogCapture pushes a CaptureSink onto the
 * logger's sink list when built and takes that same sink out when destroyed; in between, each
 * message that reaches the sink is stored with its level. The queries work on copies taken under
 * the sink's mutex, so they can run while other threads log.
 */
#pragma once
// Collects the messages of one component logger while a test runs.
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace larkspan::test {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    using Record = std::pair<spdlog::level::level_enum, std::string>;

    std::vector<Record> records()
    {
        // The base class holds this mutex around sink_it_, so the vector cannot grow during the
        // copy.
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<std::string> messages()
    {
        std::vector<std::string> texts;
        // records() returned a copy, so moving the strings out leaves the stored ones intact.
        for (auto& [level, text] : records())
            texts.push_back(std::move(text));
        return texts;
    }
    // A message that is exactly `text`.
    bool has_message(const std::string& text)
    {
        const auto all = messages();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // A message that holds `text`.
    bool contains(const std::string& text)
    {
        const auto all = messages();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& m) { return m.find(text) != std::string::npos; });
    }
    // Messages of `level` that begin with `prefix`.
    int count(spdlog::level::level_enum level, const std::string& prefix)
    {
        const auto all = records();
        return static_cast<int>(std::count_if(
            all.begin(), all.end(), [&](const Record& r) { return r.first == level && r.second.starts_with(prefix); }));
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        // The payload is a view that may not outlive the call, so its bytes are copied. It is the
        // bare message, without the pattern's time and level.
        records_.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::vector<Record> records_;
};

// Attaches a capture sink to a logger for the lifetime of the object.
class LogCapture {
public:
    explicit LogCapture(std::shared_ptr<spdlog::logger> log)
        : log_(std::move(log)), sink_(std::make_shared<CaptureSink>())
    {
        // The sink list has no lock of its own, so attach and detach while no other thread logs
        // through this logger.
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
