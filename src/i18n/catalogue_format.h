#pragma once
// Filling the replacement fields of a catalogue text ("{name}", "{0}", "{}",
// "{{" for a literal brace). Catalogues are files a user can edit, so a field
// may not ask for more than a bounded width or precision.
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace larkspan {

using I18nValue = std::variant<long long, double, std::string>;
using I18nNamedArgs = std::vector<std::pair<std::string, I18nValue>>;
using I18nPositionalArgs = std::vector<I18nValue>;

// Widths and precisions above this are refused; no catalogue text needs more.
inline constexpr unsigned MAX_FIELD_WIDTH = 1000;

// Positional values, when given, fill the text and the named ones are ignored.
// Throws std::runtime_error (fmt::format_error among them) when a field has no
// value, is malformed, takes its width or precision from a value, or asks for
// more than MAX_FIELD_WIDTH.
std::string format_catalogue_text(const std::string& text, const I18nPositionalArgs& positional,
                                  const I18nNamedArgs& named);

} // namespace larkspan
