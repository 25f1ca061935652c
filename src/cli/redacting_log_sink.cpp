#include "cli/redacting_log_sink.h"

#include <string>

namespace larkspan::cli {

RedactingLogSink::RedactingLogSink(spdlog::sink_ptr inner) : inner_(std::move(inner))
{
    set_level(inner_->level());
}

void RedactingLogSink::publish(SecretFilter secrets)
{
    std::lock_guard lock(mutex_);
    secrets_ = std::move(secrets);
    for (const auto& msg : held_)
        write(msg);
    held_.clear();
    held_.shrink_to_fit();
    if (dropped_ > 0) {
        const std::string text = std::to_string(dropped_) + " log records made before the start were dropped";
        write(spdlog::details::log_msg("larkspan-dl", spdlog::level::warn, text));
        dropped_ = 0;
    }
    inner_->flush();
}

void RedactingLogSink::sink_it_(const spdlog::details::log_msg& msg)
{
    if (secrets_) {
        write(msg);
    } else if (held_.size() < MAX_HELD_RECORDS) {
        held_.emplace_back(msg);
    } else {
        ++dropped_;
    }
}

void RedactingLogSink::flush_()
{
    inner_->flush();
}

void RedactingLogSink::write(const spdlog::details::log_msg& msg)
{
    if (!inner_->should_log(msg.level))
        return;
    const std::string payload = secrets_->apply(std::string(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg filtered = msg;
    filtered.payload = payload;
    inner_->log(filtered);
}

} // namespace larkspan::cli
