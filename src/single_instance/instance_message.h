#pragma once
// The payload of one message between two instances: a JSON object, written
// on one line with ", " and ": " separators and non-ASCII text as UTF-8.
#include <QMetaType>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace larkspan {

using InstanceMessage = nlohmann::ordered_json;

// A link message is a few hundred bytes; anything near this is not one.
inline constexpr std::size_t MAX_INSTANCE_MESSAGE_BYTES = 1024 * 1024;
// Keeps recursive formatting of a received object within the stack.
inline constexpr int MAX_INSTANCE_MESSAGE_DEPTH = 32;

// Throws nlohmann::json::exception when a text is not valid UTF-8.
std::string serialize_instance_message(const InstanceMessage& message);

// Throws std::runtime_error (or a nlohmann::json::exception) unless the bytes
// are one JSON object in UTF-8, nested at most MAX_INSTANCE_MESSAGE_DEPTH deep.
InstanceMessage parse_instance_message(std::string_view payload);

// The message as the log may show it: a "cookie" member is described by its
// number of values, a "cookies" list as "(N cookies)", a "playlist_text" as
// "(N bytes)", and a "headers" member has its secret values hidden.
InstanceMessage loggable_instance_message(const InstanceMessage& message);

// The 4-byte big-endian length that precedes a payload. Fewer than four
// bytes decode as 0.
std::string encode_message_length(std::uint32_t length);
std::uint32_t decode_message_length(std::string_view four_bytes);

} // namespace larkspan

Q_DECLARE_METATYPE(larkspan::InstanceMessage)
