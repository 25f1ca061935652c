#include "http/rate_limiter.h"

#include <algorithm>

namespace larkspan::http {

namespace {

double capacity(std::uint64_t rate)
{
    const double burst = static_cast<double>(rate) * std::chrono::duration<double>(RateLimiter::BURST).count();
    return std::max(burst, static_cast<double>(RateLimiter::MIN_BURST_BYTES));
}

} // namespace

RateLimiter::RateLimiter(std::uint64_t bytes_per_second)
    : rate_(bytes_per_second), tokens_(capacity(bytes_per_second)), refilled_(Clock::now())
{
}

void RateLimiter::set_rate(std::uint64_t bytes_per_second)
{
    {
        std::lock_guard lock(mutex_);
        rate_.store(bytes_per_second, std::memory_order_relaxed);
        tokens_ = std::min(tokens_, capacity(bytes_per_second));
    }
    changed_.notify_all();
}

RateLimiter::Clock::time_point RateLimiter::_take(std::size_t bytes, std::uint64_t rate)
{
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - refilled_).count();
    refilled_ = now;
    tokens_ = std::min(capacity(rate), tokens_ + elapsed * static_cast<double>(rate)) - static_cast<double>(bytes);
    if (tokens_ >= 0) {
        return now;
    }
    // Bytes owed are paid at the rate; later takers queue up behind them.
    return now + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(-tokens_ / static_cast<double>(rate)));
}

bool RateLimiter::acquire(std::size_t bytes, const std::function<bool()>& abort_if)
{
    if (rate_.load(std::memory_order_relaxed) == 0) {
        return true;
    }
    std::unique_lock lock(mutex_);
    const std::uint64_t rate = rate_.load(std::memory_order_relaxed);
    if (rate == 0) {
        return true;
    }
    const auto due = _take(bytes, rate);
    while (true) {
        const auto now = Clock::now();
        if (now >= due || rate_.load(std::memory_order_relaxed) == 0) {
            return true;
        }
        changed_.wait_until(lock, std::min(due, now + STOP_POLL));
        if (abort_if) {
            // Not under the lock: the predicate may take locks of its own.
            lock.unlock();
            const bool stop = abort_if();
            lock.lock();
            if (stop) {
                return false;
            }
        }
    }
}

std::uint64_t bytes_per_second_of_kbps(long long kbps)
{
    return kbps <= 0 ? 0 : static_cast<std::uint64_t>(kbps) * 1024u;
}

} // namespace larkspan::http
