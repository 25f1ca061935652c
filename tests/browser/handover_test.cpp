// From the page to the file in a real browser: the extension finds what a
// player frame fetched, its popup hands it over, the window program's dialog
// opens filled in, and the confirmed task writes the video, sending the
// frame's cookie and Referer on every request.
#include "browser/browser_fixture.h"
#include "browser/handover_checks.h"

#include "support/media_check.h"

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

namespace larkspan::test {
namespace {

using namespace std::chrono_literals;

class HandoverTest : public BrowserTest {
protected:
    // Opens the page, waits for its player, and answers the tab's id and the
    // browser's User-Agent.
    std::pair<int, std::string> play(const std::string& page_path, const std::string& language = "en_US")
    {
        start_browser(language);
        if (HasFatalFailure()) {
            return {-1, ""};
        }
        const std::string url = site_->top_url(page_path);
        const std::string user_agent = play_in(*browser_, url);
        return {tab_id_of(url), user_agent};
    }

    // The popup for the tab, its rows once they are there.
    std::pair<ChromiumSession::Tab, json> popup_for(int tab_id)
    {
        return open_popup(*browser_, ChromiumSession::extension_url("/popup.html?tab=" + std::to_string(tab_id)));
    }

    std::string badge_of(const ChromiumSession::Tab& extension_page, int tab_id)
    {
        return browser_->evaluate(extension_page, "chrome.action.getBadgeText({tabId: " + std::to_string(tab_id) + "})")
            .get<std::string>();
    }

    void hand_over(const ChromiumSession::Tab& popup, const std::string& url)
    {
        confirm_next_dialog();
        click_download(*browser_, popup, url);
        ASSERT_TRUE(pump_until([&] { return dialog_.has_value(); }, 20s))
            << "no new download dialog opened from the browser";
        // The host's reply reached the popup.
        EXPECT_TRUE(
            browser_->wait_until(popup, "document.querySelector('li.find .status').dataset.state === 'sent'", 5s))
            << browser_->evaluate(popup, "document.querySelector('li.find .status').textContent").dump();
    }
};

TEST_F(HandoverTest, AFramesMasterPlaylistBecomesTheVideoWithTheFramesCookieAndReferer)
{
    const auto [tab_id, user_agent] = play("/watch.html");
    ASSERT_GE(tab_id, 0);
    const json finds = wait_for_finds(tab_id, "fs => fs.some(f => f.kind === 'master' && f.qualities.length === 2)");
    ASSERT_NO_FATAL_FAILURE(expect_master_find(finds, *site_));

    const auto [popup, rows] = popup_for(tab_id);
    ASSERT_NO_FATAL_FAILURE(expect_master_rows(rows, *site_));
    // The toolbar badge counts what the popup lists.
    EXPECT_EQ(badge_of(popup, tab_id), "2");

    // Every request so far was the browser's own.
    EXPECT_EQ(program_requests().size(), 0u);
    hand_over(popup, site_->master_url());

    ASSERT_TRUE(dialog_.has_value());
    ASSERT_NO_FATAL_FAILURE(expect_master_dialog(*dialog_, *site_, user_agent));

    ASSERT_NO_FATAL_FAILURE(expect_completed_video(
        finished_task(30s), scratch_ / "downloads" / (std::string(PlayerSite::TITLE) + ".mp4"), site_->high()));

    expect_master_requests(program_requests(), *site_, user_agent);
    // The host's and the window program's logs name no cookie value.
    EXPECT_EQ(files_in_home_holding(site_->cookie_value()), std::vector<fs::path>{});
}

// A media playlist behind a one-time token, recognised by its type alone:
// the page's fetch used the token up, so the program works from the text
// that the browser handed over and never asks for it again.
TEST_F(HandoverTest, AOneTimePlaylistIsDownloadedFromTheHandedText)
{
    const auto [tab_id, user_agent] = play("/watch-once.html");
    ASSERT_GE(tab_id, 0);
    const json finds = wait_for_finds(tab_id, "fs => fs.length > 0");
    ASSERT_NO_FATAL_FAILURE(expect_once_find(finds, *site_));

    const auto [popup, rows] = popup_for(tab_id);
    ASSERT_EQ(rows.size(), 1u) << rows.dump(2);
    EXPECT_EQ(rows[0]["kind"], "media");
    EXPECT_EQ(badge_of(popup, tab_id), "1");
    hand_over(popup, site_->once_url());
    ASSERT_TRUE(dialog_.has_value());
    EXPECT_EQ(dialog_->address.toStdString(), site_->once_url());
    EXPECT_EQ(dialog_->name.toStdString(), PlayerSite::ONCE_TITLE);
    EXPECT_TRUE(dialog_->described) << "the dialog could not read the handed playlist";

    ASSERT_NO_FATAL_FAILURE(expect_completed_video(
        finished_task(30s), scratch_ / "downloads" / (std::string(PlayerSite::ONCE_TITLE) + ".mp4"), site_->low()));

    const auto ours = program_requests();
    expect_once_requests(site_->requests(), ours, *site_, user_agent);
    EXPECT_EQ(count_of(ours, "/hls/once"), 0);
    // Neither the cookie nor the address's token reaches a log.
    EXPECT_EQ(files_in_home_holding(site_->cookie_value()), std::vector<fs::path>{});
    EXPECT_EQ(files_in_home_holding(PlayerSite::ONCE_TOKEN), std::vector<fs::path>{});
}

TEST_F(HandoverTest, ThePopupSpeaksTheBrowsersLanguage)
{
    const auto [tab_id, user_agent] = play("/watch-once.html", "zh_CN");
    ASSERT_GE(tab_id, 0);
    wait_for_finds(tab_id, "fs => fs.length > 0");
    const auto [popup, rows] = popup_for(tab_id);
    ASSERT_EQ(rows.size(), 1u) << rows.dump(2);
    EXPECT_EQ(rows[0]["button"], "用 Larkspan 下载");
}

} // namespace
} // namespace larkspan::test
