#pragma once
// Hides the values of the user's cookies and headers (and the proxy's
// password) in every text the tool prints: they reach the server and nothing
// else.
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::cli {

class SecretFilter {
public:
    // Values shorter than this are not hidden: they would garble every text
    // they occur in and hide nothing worth hiding.
    static constexpr std::size_t MIN_SECRET_LENGTH = 4;

    void add(std::string_view secret);
    // A Cookie header's value: the whole and each cookie's value.
    void add_cookie_header(std::string_view value);
    std::string apply(std::string text) const;

private:
    std::vector<std::string> secrets_; // longest first
};

} // namespace larkspan::cli
