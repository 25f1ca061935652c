#include "task_manager/recording_text.h"

#include "i18n/i18n.h"

#include <fmt/format.h>

#include <cmath>

namespace larkspan {

std::string recording_length_text(double seconds)
{
    const auto total = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const std::string secs = fmt::format("{:02}", total % 60);
    if (hours > 0)
        return i18n()("length_hms", {{"h", hours}, {"m", fmt::format("{:02}", minutes)}, {"s", secs}});
    if (minutes > 0)
        return i18n()("length_ms", {{"m", minutes}, {"s", secs}});
    return i18n()("length_s", {{"s", total}});
}

} // namespace larkspan
