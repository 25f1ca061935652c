#pragma once
// Hides the values of the user's cookies and headers (and the proxy's
// password) in every text the tool prints or logs: they reach the server and
// nothing else. Texts are filtered before they are escaped for their output
// (JSON, a terminal, a log line), where the values are still as given.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspan::cli {

class SecretFilter {
public:
    // Values shorter than this are not hidden wherever they occur: they would
    // garble every text they occur in. A header's value is still hidden after
    // its name, however short (see add_header).
    static constexpr std::size_t MIN_SECRET_LENGTH = 4;

    void add(std::string_view secret);
    // A header of the user's: its value, and "Name: value" as a log line
    // describes the header, whatever the value's length.
    void add_header(std::string_view name, std::string_view value);
    // A Cookie header's value: the whole and each cookie's value.
    void add_cookie_header(std::string_view value);
    std::string apply(std::string text) const;
    // Every string in the value filtered; its structure is left alone.
    nlohmann::ordered_json apply_json(nlohmann::ordered_json value) const;

private:
    void add_replacement(std::string from, std::string to);
    std::vector<std::pair<std::string, std::string>> replacements_; // longest first
};

} // namespace larkspan::cli
