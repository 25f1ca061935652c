#include "ui/speed_limit_text.h"

namespace larkspan {

SpeedLimitShown shown_speed_limit(int kbps)
{
    if (kbps <= 0) {
        return {};
    }
    if (kbps % 1024 == 0) {
        return {kbps / 1024, true};
    }
    return {kbps, false};
}

QString speed_limit_text(int kbps)
{
    if (kbps <= 0) {
        return {};
    }
    const SpeedLimitShown shown = shown_speed_limit(kbps);
    return QString::number(shown.number) + (shown.megabytes ? QStringLiteral(" MB/s") : QStringLiteral(" KB/s"));
}

} // namespace larkspan
