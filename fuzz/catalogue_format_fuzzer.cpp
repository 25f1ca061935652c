// The catalogue formatter: a format text (a catalogue value a user may edit)
// with values of every kind the callers pass. Input: the text on the first
// line, then one value a line, "name=value" for a named one or a bare value
// for a positional one (positional values, when any, win). A value that reads
// whole as an integer or a number is passed as one, any other as text.
#include "i18n/catalogue_format.h"
#include "support/fuzz_support.h"
#include "support/line_input.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

using namespace larkspan;

namespace {

I18nValue make_value(std::string_view text)
{
    long long integer = 0;
    const char* end = text.data() + text.size();
    if (auto [last, error] = std::from_chars(text.data(), end, integer); error == std::errc() && last == end) {
        return integer;
    }
    const std::string copy(text);
    char* parsed_end = nullptr;
    const double number = std::strtod(copy.c_str(), &parsed_end);
    if (!copy.empty() && parsed_end == copy.c_str() + copy.size()) {
        return number;
    }
    return copy;
}

std::size_t text_size(const I18nValue& value)
{
    return std::holds_alternative<std::string>(value) ? std::get<std::string>(value).size() : 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto lines = fuzz::split_lines(std::string_view(reinterpret_cast<const char*>(data), size));
    if (lines.empty()) {
        return 0;
    }
    const std::string text(lines.front());
    I18nPositionalArgs positional;
    I18nNamedArgs named;
    std::size_t values_size = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t equals = lines[i].find('=');
        if (equals == std::string_view::npos) {
            positional.push_back(make_value(lines[i]));
            values_size += text_size(positional.back());
        } else {
            named.emplace_back(std::string(lines[i].substr(0, equals)), make_value(lines[i].substr(equals + 1)));
            values_size += text_size(named.back().second);
        }
    }
    try {
        const std::string filled = format_catalogue_text(text, positional, named);
        // A field yields at most its bounded width, a number in full, or a value.
        const std::size_t fields = text.size() / 2 + 1;
        fuzz::check(filled.size() <= text.size() + fields * (MAX_FIELD_WIDTH + 400 + values_size),
                    "filled text bounded by the widths allowed");
    } catch (const std::exception&) {
        // A malformed or refused field: the caller logs it and shows the text unfilled.
    }
    return 0;
}
