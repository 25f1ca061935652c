// The single-instance frame as the primary instance reads it: a 4-byte
// big-endian length, then that many bytes of UTF-8 JSON that must be one
// object. The steps and limits are the connection's; the socket is left out.
#include "single_instance/instance_message.h"
#include "support/fuzz_support.h"

#include <cstdint>
#include <exception>
#include <string_view>

using namespace larkspan;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    if (frame.size() < 4) {
        return 0; // a probe: closed without a reply
    }
    const std::uint32_t length = decode_message_length(frame.substr(0, 4));
    fuzz::check(decode_message_length(encode_message_length(length)) == length, "length round trip");
    if (length > MAX_INSTANCE_MESSAGE_BYTES) {
        return 0; // refused before any payload is read
    }
    const std::string_view payload = frame.substr(4, length);
    if (payload.size() < length) {
        return 0; // cut short: no parse, no reply
    }
    InstanceMessage message;
    try {
        message = parse_instance_message(payload);
    } catch (const std::exception&) {
        return 0; // logged and dropped
    }
    fuzz::check(message.is_object(), "only objects are delivered");
    // The connection logs the message in the wire form; that text must be a
    // frame the primary instance can read again.
    const std::string text = serialize_instance_message(message);
    const InstanceMessage again = parse_instance_message(text);
    fuzz::check(again.size() == message.size(), "the logged form reads back");
    return 0;
}
