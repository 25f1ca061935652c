#pragma once
// The download speed limit as the windows show it.
#include <QString>

namespace larkspan {

// The limit of the settings (KB/s, 1024 bytes) as a number and a unit: whole
// megabytes per second in MB/s, any other limit in KB/s.
struct SpeedLimitShown {
    int number = 0;
    bool megabytes = false;
};
SpeedLimitShown shown_speed_limit(int kbps);

// "2 MB/s", "512 KB/s"; empty for no limit (0 or less).
QString speed_limit_text(int kbps);

} // namespace larkspan
