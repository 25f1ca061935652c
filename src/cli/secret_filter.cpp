#include "cli/secret_filter.h"

#include "utils/text.h"

#include <algorithm>

namespace larkspan::cli {

namespace {
constexpr std::string_view HIDDEN = "(hidden)";
}

void SecretFilter::add_replacement(std::string from, std::string to)
{
    if (std::any_of(replacements_.begin(), replacements_.end(), [&](const auto& r) { return r.first == from; }))
        return;
    replacements_.emplace_back(std::move(from), std::move(to));
    std::stable_sort(replacements_.begin(), replacements_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void SecretFilter::add(std::string_view secret)
{
    std::string value(trim(secret));
    if (value.size() >= MIN_SECRET_LENGTH)
        add_replacement(std::move(value), std::string(HIDDEN));
}

void SecretFilter::add_header(std::string_view name, std::string_view value)
{
    add(value);
    const std::string shown_name(trim(name));
    const std::string shown_value(trim(value));
    if (!shown_name.empty() && !shown_value.empty())
        add_replacement(shown_name + ": " + shown_value, shown_name + ": " + std::string(HIDDEN));
}

void SecretFilter::add_cookie_header(std::string_view value)
{
    add(value);
    std::size_t start = 0;
    while (start <= value.size()) {
        const auto semicolon = std::min(value.find(';', start), value.size());
        const std::string_view pair = value.substr(start, semicolon - start);
        if (const auto equals = pair.find('='); equals != std::string_view::npos)
            add(pair.substr(equals + 1));
        start = semicolon + 1;
    }
}

std::string SecretFilter::apply(std::string text) const
{
    for (const auto& [secret, shown] : replacements_) {
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + shown.size()))
            text.replace(at, secret.size(), shown);
    }
    return text;
}

nlohmann::ordered_json SecretFilter::apply_json(nlohmann::ordered_json value) const
{
    if (value.is_string())
        return apply(value.get<std::string>());
    if (value.is_structured())
        for (auto& member : value)
            member = apply_json(std::move(member));
    return value;
}

} // namespace larkspan::cli
