#pragma once
// A playlist's body that the browser already received for one address, handed
// over with the download. The first read of that address takes it instead of
// a request: a page's one-time token may refuse a second fetch.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace larkspan {

// Real media playlists of an hour of short segments stay well below this; a
// larger text is ignored (the playlist is then fetched).
inline constexpr std::size_t MAX_HANDED_PLAYLIST_BYTES = 512 * 1024;

struct HandedPlaylist {
    std::string url;  // exactly the address it was received for; relative URIs resolve against it
    std::string text; // the body as the page got it
};

// Shared: task records are copied often, and the text may be large.
using HandedPlaylistPtr = std::shared_ptr<const HandedPlaylist>;

// Null when the text is empty or above MAX_HANDED_PLAYLIST_BYTES.
inline HandedPlaylistPtr make_handed_playlist(std::string url, std::string text)
{
    if (text.empty() || text.size() > MAX_HANDED_PLAYLIST_BYTES) {
        return nullptr;
    }
    return std::make_shared<const HandedPlaylist>(HandedPlaylist{std::move(url), std::move(text)});
}

// The handed text when it was received for exactly `url`, else null.
inline const std::string* handed_text_for(const HandedPlaylistPtr& handed, const std::string& url)
{
    return handed && handed->url == url ? &handed->text : nullptr;
}

} // namespace larkspan
