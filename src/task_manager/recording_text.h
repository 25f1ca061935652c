#pragma once
// How long a recording is, in the user's language: "45 s", "12 min 04 s",
// "1 h 02 min 03 s" (zh "12 分 04 秒").
#include <string>

namespace larkspan {

std::string recording_length_text(double seconds);

} // namespace larkspan
