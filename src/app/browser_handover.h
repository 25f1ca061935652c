#pragma once
// The "browser_download" message: what the browser extension found on a page
// (the playlist's address, the page, the request values the browser sent, the
// cookies it holds for the playlist and perhaps the playlist's body), as the
// native host forwards it over the single-instance channel.
#include "app/protocol_handlers.h"
#include "http/cookie.h"
#include "single_instance/instance_message.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace larkspan {

inline constexpr const char* BROWSER_DOWNLOAD_TYPE = "browser_download";
// As many as a browser sends to one address at most.
inline constexpr std::size_t MAX_HANDED_COOKIES = 300;

// A message that cannot become a download; what() is a catalogued text that
// names the fault, never a value (it may be a secret).
class HandoverRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The request the dialog opens with: address, save name from the title, page
// URL, site referer (the referer the browser sent, else the frame's URL, else
// the page's; page and frame count only as http(s) addresses), the request values (User-Agent, Referer, the scoped cookies,
// Origin as a header) and the handed playlist text (ignored above
// MAX_HANDED_PLAYLIST_BYTES). Throws HandoverRefused for an address that is
// not http(s), a malformed cookie list, or values that may not be sent.
DownloadRequest browser_download_request(const InstanceMessage& message);

// The "cookies" member (absent or null: none). Throws HandoverRefused.
std::vector<http::Cookie> handed_cookies(const InstanceMessage& message);

} // namespace larkspan
