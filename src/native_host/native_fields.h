#pragma once
// Reading one member of a browser's message: its JSON type, its size and
// its characters. Faults throw RefusedRequest; `field` names the member in
// the refusal ("url", "cookies[2].name").
#include "native_host/native_refusal.h"
#include "single_instance/instance_message.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan::native_fields {

// C0 controls and DEL: no single-line text may hold them.
bool has_control_character(std::string_view text);

// Absent or null gives nothing; a value that is no string, or has more than
// `max_bytes`, or (when single-line) a control character is a bad_field.
std::optional<std::string> optional_text(const InstanceMessage& object, const std::string& name, std::size_t max_bytes,
                                         const std::string& field, bool single_line = true);
// The same, a missing_field when absent or null.
std::string required_text(const InstanceMessage& object, const std::string& name, std::size_t max_bytes,
                          const std::string& field);

// Absent or null gives nothing; anything but true or false is a bad_field.
std::optional<bool> optional_flag(const InstanceMessage& object, const std::string& name, const std::string& field);

// A bad_url unless `url` is an absolute http or https URL with a host.
void check_web_url(const std::string& url, const std::string& field);

[[noreturn]] void refuse(std::string_view code, const std::string& message);

} // namespace larkspan::native_fields
