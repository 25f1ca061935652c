#pragma once
// Start-up's FFmpeg check: probe, and when missing download it on the GUI
// thread under a window-modal progress dialog, else fall back to an FFmpeg
// on the PATH; when none can be had, tell the user how to provide one.
#include "constants/platform.h"

#include <cstdint>

class QWidget;

namespace larkspan {

class FFmpegManager;

// downloaded ÷ total × 100, cut to a whole number; nothing when total is not above 0.
int ffmpeg_progress_percent(std::int64_t downloaded, std::int64_t total);

// The catalogue key that tells how to provide FFmpeg when none can be had:
// install the system's package where there is one (Linux), else put the
// program into the tools folder; a package build only ever installs.
const char* ffmpeg_missing_key(OsKind os, bool system_only);

// True when FFmpeg is there, was installed, or is on the PATH. Otherwise a
// critical box (parent: the window, which is never shown here) says how to
// provide one, and once it is dismissed the answer is false.
bool ensure_ffmpeg_at_startup(FFmpegManager& manager, QWidget* window);

} // namespace larkspan
