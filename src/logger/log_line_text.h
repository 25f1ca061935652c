#pragma once
// Keeps a log record on one line whatever its values hold: a web page, a
// playlist or FFmpeg can put line breaks and control characters in texts
// that get logged, and must not be able to forge records.
#include <string>
#include <string_view>

namespace larkspan {

// Line feed, carriage return and tab become \n, \r and \t; other C0 controls
// and DEL become \xHH; C1 controls and the Unicode line and paragraph
// separators become \uHHHH. Everything else, invalid UTF-8 included, is kept.
std::string escape_control_characters(std::string_view text);

// The query and fragment of every http(s) URL in the text become "?…":
// signed addresses carry their tokens there, and a log is shared more
// widely than the address was. The URL ends at white space, a quote, an
// angle bracket, a closing parenthesis or a byte beyond ASCII.
std::string hide_url_queries(std::string_view text);

} // namespace larkspan
