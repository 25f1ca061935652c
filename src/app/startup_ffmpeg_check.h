#pragma once
// Start-up's FFmpeg check: probe, and when missing download it on the GUI
// thread under a window-modal progress dialog.
#include <cstdint>

class QWidget;

namespace larkspan {

class FFmpegManager;

// downloaded ÷ total × 100, cut to a whole number; nothing when total is not above 0.
int ffmpeg_progress_percent(std::int64_t downloaded, std::int64_t total);

// True when FFmpeg is there or was installed. On a failed download a critical
// box (parent: the window, which is never shown here) tells the user, and once
// it is dismissed the answer is false.
bool ensure_ffmpeg_at_startup(FFmpegManager& manager, QWidget* window);

} // namespace larkspan
