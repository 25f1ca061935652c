#include "task_manager/disk_reserve.h"

#include <cmath>
#include <system_error>

namespace larkspan {

namespace {

constexpr double TRAILER_BYTES_PER_SECOND = 16.0 * (60 + 50);
constexpr std::uint64_t TRAILER_BASE_BYTES = 64u << 10;

} // namespace

void DiskReserve::segment_written(std::uint64_t bytes)
{
    std::uint64_t largest = largest_.load();
    while (bytes > largest && !largest_.compare_exchange_weak(largest, bytes)) {
    }
}

std::uint64_t DiskReserve::needed(double recorded_seconds) const
{
    return BASE_BYTES + (workers_ + EXTRA_SEGMENTS) * largest_.load() + trailer_estimate(recorded_seconds);
}

std::uint64_t DiskReserve::trailer_estimate(double recorded_seconds)
{
    return TRAILER_BASE_BYTES +
           static_cast<std::uint64_t>(std::ceil(std::max(0.0, recorded_seconds) * TRAILER_BYTES_PER_SECOND));
}

std::optional<std::uint64_t> available_space(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto space = std::filesystem::space(path, ec);
    if (ec)
        return std::nullopt;
    return space.available;
}

} // namespace larkspan
