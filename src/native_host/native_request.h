#pragma once
// Judging one message of the browser extension: a ping the host answers
// itself, a hand-over that becomes the window program's "browser_download"
// message, or a refusal.
#include "native_host/native_refusal.h"
#include "single_instance/instance_message.h"

#include <cstddef>
#include <string_view>
#include <variant>

namespace larkspan {

inline constexpr std::size_t MAX_HANDED_URL_BYTES = 16 * 1024;
inline constexpr std::size_t MAX_HANDED_TITLE_BYTES = 4 * 1024;
inline constexpr std::size_t MAX_HANDED_USER_AGENT_BYTES = 2 * 1024;
inline constexpr std::size_t MAX_HANDED_PLAYLIST_BYTES = 512 * 1024;

struct PingRequest {
    bool operator==(const PingRequest&) const = default;
};

using CheckedRequest = std::variant<PingRequest, InstanceMessage, NativeRefusal>;

// The payload of one frame, parsed and checked.
CheckedRequest check_native_request(std::string_view payload);
// An object already parsed.
CheckedRequest check_native_message(const InstanceMessage& request);

} // namespace larkspan
