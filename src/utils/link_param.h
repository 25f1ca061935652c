#pragma once
// Decoding of the Base64 values that a link of the scheme carries.
#include <optional>
#include <string>
#include <string_view>

namespace larkspan {

// The UTF-8 text behind a Base64 value (URL-safe or standard alphabet, padding
// optional, blanks read back as "+"); "" when absent or not decodable. A
// plain address (is_plain_url_value) is taken as written, its blanks read
// back as "+" and its "//" restored (restore_scheme_slashes).
std::string decode_protocol_param(const std::optional<std::string>& value);

// A value that begins with "http:" or "https:", in any letter case: a plain
// address, never Base64, whose alphabet has no ":".
bool is_plain_url_value(std::string_view value);

// "http:/h/a" and "http:h/a" (a browser's normalising lost a slash or both)
// become "http://h/a"; anything else is returned as it is.
std::string restore_scheme_slashes(std::string_view url);

// Lenient Base64: characters outside the alphabet are skipped, decoding ends at
// the padding that completes a group, and anything but whole groups fails.
// With url_safe, "-" and "_" count as "+" and "/" (which are accepted too).
// Not QByteArray::fromBase64: it skips the same characters but decodes a
// cut-short group instead of failing.
std::optional<std::string> decode_base64_lenient(std::string_view text, bool url_safe);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

} // namespace larkspan
