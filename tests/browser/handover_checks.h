#pragma once
// What the hand-over tests check alike in every browser: the finds and the
// popup's rows, the dialog that opened, the finished video and the requests
// our program made. The functions that assert stop at their first fatal
// failure; callers wrap them in ASSERT_NO_FATAL_FAILURE to stop there too.
#include "browser/browser_fixture.h"
#include "browser/player_site.h"

#include "task_manager/task_info.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkspan::test {

// The popup's rows: kind, text, the button's label and the address it hands over.
extern const char* const POPUP_ROWS;

int count_of(const std::vector<SiteRequest>& requests, const std::string& path);
// Every request our program made carries the frame's session cookie, the
// frame's address as Referer and the browser's User-Agent.
void expect_frame_context(const std::vector<SiteRequest>& requests, const PlayerSite& site, const std::string& frame,
                          const std::string& user_agent);

// The master playlist of /watch.html, found in its frame.
void expect_master_find(const nlohmann::json& finds, const PlayerSite& site);
// The master first, with its qualities, although the preroll came before it;
// the variant that the player fetched is covered by the master and hidden.
void expect_master_rows(const nlohmann::json& rows, const PlayerSite& site);
// The dialog opened filled in from the frame of /watch.html.
void expect_master_dialog(const DialogSeen& dialog, const PlayerSite& site, const std::string& user_agent);
// The high variant's segments, each once, and none of the low one's.
void expect_master_requests(const std::vector<SiteRequest>& ours, const PlayerSite& site,
                            const std::string& user_agent);
// The one-time playlist of /watch-once.html, the only find.
void expect_once_find(const nlohmann::json& finds, const PlayerSite& site);
// The one-time playlist asked for by the page alone, its segments each once by us.
void expect_once_requests(const std::vector<SiteRequest>& all, const std::vector<SiteRequest>& ours,
                          const PlayerSite& site, const std::string& user_agent);
// The task completed and `video` holds exactly the stream's segments.
void expect_completed_video(const std::optional<TaskInfo>& task, const std::filesystem::path& video,
                            const HlsStream& stream);

// Opens `url` and waits for its player; answers the browser's User-Agent.
template <class Session>
std::string play_in(Session& browser, const std::string& url)
{
    const auto page = browser.open_tab(url);
    EXPECT_TRUE(browser.wait_until(page, "window.played !== null", std::chrono::seconds(15)));
    EXPECT_EQ(browser.evaluate(page, "window.played"), nlohmann::json("played"));
    // The cookie is HttpOnly: the page's scripts never see it.
    EXPECT_EQ(browser.evaluate(page, "document.cookie"), nlohmann::json(""));
    return browser.evaluate(page, "navigator.userAgent").template get<std::string>();
}

// The popup at `url`, its rows once they are there.
template <class Session>
std::pair<typename Session::Tab, nlohmann::json> open_popup(Session& browser, const std::string& url)
{
    const auto popup = browser.open_tab(url);
    browser.wait_until(popup, "document.querySelectorAll('li.find').length > 0", std::chrono::seconds(5));
    return {popup, browser.evaluate(popup, POPUP_ROWS)};
}

// Clicks the popup's button for `url`.
template <class Session>
void click_download(Session& browser, const typename Session::Tab& popup, const std::string& url)
{
    browser.evaluate(popup, "document.querySelector('li.find button[data-url=' + JSON.stringify(" +
                                nlohmann::json(url).dump() + ") + ']').click(), true");
}

} // namespace larkspan::test
