#pragma once
// One token bucket for the bytes that every running request receives: the
// speed limit is shared by all tasks and all their workers, however many
// transfers run (curl's own limit holds per transfer only).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace larkspan::http {

class RateLimiter {
public:
    // How much may arrive at once after a quiet spell, as time at the rate.
    static constexpr std::chrono::milliseconds BURST{100};
    // The smallest bucket, so one network read of any size passes whole.
    static constexpr std::size_t MIN_BURST_BYTES = 16 * 1024;
    // How often a waiting request looks at its stop predicate.
    static constexpr std::chrono::milliseconds STOP_POLL{100};

    // 0 bytes per second: unlimited.
    explicit RateLimiter(std::uint64_t bytes_per_second = 0);
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // Applies to the bytes asked for from now on; waiting requests are woken
    // (and let through at once when the limit is lifted).
    void set_rate(std::uint64_t bytes_per_second);
    std::uint64_t rate() const { return rate_.load(std::memory_order_relaxed); }

    // Takes `bytes` from the bucket and waits until the rate allows them.
    // Unlimited, it returns at once without taking a lock. False when
    // `abort_if` turned true while waiting; whatever it throws passes on.
    bool acquire(std::size_t bytes, const std::function<bool()>& abort_if = {});

private:
    using Clock = std::chrono::steady_clock;

    // The time when `bytes` taken now are paid for; now when none are owed.
    Clock::time_point _take(std::size_t bytes, std::uint64_t rate);

    std::atomic<std::uint64_t> rate_;
    std::mutex mutex_;
    std::condition_variable changed_;
    double tokens_ = 0; // bytes that may pass now; below 0 when owed
    Clock::time_point refilled_;
};

// The bytes per second of a limit in KB/s (1 KB = 1024 bytes); 0 stays 0.
std::uint64_t bytes_per_second_of_kbps(long long kbps);

} // namespace larkspan::http
