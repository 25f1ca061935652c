#pragma once
// The names that tie the browser extension, its native host and the host
// manifests together. The extension's ID follows from the key in its
// manifest, so the host manifests can name it exactly.
#include <string_view>

namespace larkspan {

inline constexpr std::string_view NATIVE_HOST_NAME = "io.larkspan.larkspan";
inline constexpr std::string_view CHROMIUM_EXTENSION_ID = "odagakdebneghmdhmicdpcjnmjfejfka";
inline constexpr std::string_view FIREFOX_EXTENSION_ID = "browser@larkspan.io";

} // namespace larkspan
