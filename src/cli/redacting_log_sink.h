#pragma once
// The log file's destination in larkspan-dl: the user's secrets are hidden
// in each record's message before the file's formatter escapes it. Records
// made before the secrets are known (reading the command line's links logs
// them) are held back until publish(), a bounded number of them.
#include "cli/secret_filter.h"

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <optional>
#include <vector>

namespace larkspan::cli {

class RedactingLogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::size_t MAX_HELD_RECORDS = 1000;

    explicit RedactingLogSink(spdlog::sink_ptr inner);
    // From now on records are filtered and written; the held ones first.
    void publish(SecretFilter secrets);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void write(const spdlog::details::log_msg& msg); // the mutex held, the secrets known

    spdlog::sink_ptr inner_;
    std::optional<SecretFilter> secrets_;
    std::vector<spdlog::details::log_msg_buffer> held_;
    std::size_t dropped_ = 0;
};

} // namespace larkspan::cli
