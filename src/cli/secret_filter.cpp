#include "cli/secret_filter.h"

#include "utils/text.h"

#include <algorithm>

namespace larkspan::cli {

namespace {
constexpr std::string_view HIDDEN = "(hidden)";
}

void SecretFilter::add(std::string_view secret)
{
    const std::string value(trim(secret));
    if (value.size() < MIN_SECRET_LENGTH || std::find(secrets_.begin(), secrets_.end(), value) != secrets_.end())
        return;
    secrets_.push_back(value);
    std::stable_sort(secrets_.begin(), secrets_.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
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
    for (const auto& secret : secrets_) {
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + HIDDEN.size()))
            text.replace(at, secret.size(), HIDDEN);
    }
    return text;
}

} // namespace larkspan::cli
