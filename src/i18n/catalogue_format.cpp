#include "i18n/catalogue_format.h"

#include <fmt/args.h>
#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

namespace larkspan {

namespace {

template <typename Store>
void push_value(Store& store, const I18nValue& value)
{
    std::visit([&store](const auto& v) { store.push_back(v); }, value);
}

template <typename Store>
void push_named(Store& store, const std::string& name, const I18nValue& value)
{
    // dynamic_format_arg_store copies the name when given a std::string-backed arg.
    std::visit([&](const auto& v) { store.push_back(fmt::arg(name.c_str(), v)); }, value);
}

// Named values never fill positional fields ("{}", "{0}"): report those as missing.
bool has_positional_field(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{')
            continue;
        if (i + 1 < text.size() && text[i + 1] == '{') {
            ++i;
            continue;
        }
        std::size_t end = text.find_first_of("}:!", i + 1);
        if (end == std::string::npos)
            return false; // malformed; the formatter reports it
        const std::string name = text.substr(i + 1, end - i - 1);
        if (name.find_first_not_of("0123456789") == std::string::npos)
            return true;
        i = end;
    }
    return false;
}

// Every number in a format spec is a width or a precision (or a fill digit).
void check_spec(std::string_view spec)
{
    if (spec.find('{') != std::string_view::npos)
        throw std::runtime_error("width or precision taken from a value");
    // The debug presentation aborts the process inside the formatting library
    // on a value that is not valid UTF-8; no catalogue text needs it.
    if (spec.find('?') != std::string_view::npos)
        throw std::runtime_error("debug presentation");
    unsigned number = 0;
    for (const char c : spec) {
        if (c < '0' || c > '9') {
            number = 0;
            continue;
        }
        number = number * 10 + static_cast<unsigned>(c - '0');
        if (number > MAX_FIELD_WIDTH)
            throw std::runtime_error("field width or precision above " + std::to_string(MAX_FIELD_WIDTH));
    }
}

void check_field_specs(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{')
            continue;
        if (i + 1 < text.size() && text[i + 1] == '{') {
            ++i;
            continue;
        }
        const std::size_t end = text.find('}', i + 1);
        const std::string_view field = text.substr(i + 1, end == std::string_view::npos ? end : end - i - 1);
        const std::size_t colon = field.find(':');
        if (colon != std::string_view::npos)
            check_spec(field.substr(colon + 1));
        if (end == std::string_view::npos)
            return; // malformed; the formatter reports it
        i = end;
    }
}

} // namespace

std::string format_catalogue_text(const std::string& text, const I18nPositionalArgs& positional,
                                  const I18nNamedArgs& named)
{
    check_field_specs(text);
    fmt::dynamic_format_arg_store<fmt::format_context> store;
    if (!positional.empty()) {
        for (const auto& value : positional)
            push_value(store, value);
    } else {
        if (has_positional_field(text))
            throw std::runtime_error("positional field without a value");
        for (const auto& [name, value] : named)
            push_named(store, name, value);
    }
    return fmt::vformat(text, store);
}

} // namespace larkspan
