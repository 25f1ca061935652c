#pragma once
// What an HTTP failure means, in the user's language: one catalogue text per
// response status and per transport failure (by curl's code, never by its
// English words). The raw detail (curl's text, the URL) is for the log.
#include <string>
#include <vector>

namespace larkspan::http {

// The catalogue key for a status of 400 or above: a named key for the
// statuses users meet ("http_status_404"), else one for its class.
std::string http_status_key(long status);
// "HTTP 404：服务器上找不到该内容", "HTTP 418: the server refused the request";
// the status first, so that the text reads well inside parentheses.
std::string http_status_text(long status);

// The catalogue key for a CURLcode a download can meet; "curl_failed" for
// the rest.
const char* curl_failure_key(int curl_code);
// The text of that key; "curl_failed" names the code.
std::string curl_failure_text(int curl_code);

// The statuses and codes with a key of their own (tests walk them).
const std::vector<long>& named_http_statuses();
const std::vector<int>& mapped_curl_codes();

} // namespace larkspan::http
