// The hand-over in Firefox: the same site, extension and window program as
// in Chromium, the browser driven over Marionette. The extension's pages are
// opened as tabs at their fixed moz-extension address.
#include "browser/browser_fixture.h"
#include "browser/firefox_session.h"
#include "browser/handover_checks.h"

#include "support/media_check.h"

#include <QApplication>
#include <gmock/gmock.h>

#include <cstdlib>
#include <iostream>

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

namespace larkspan::test {
namespace {

using namespace std::chrono_literals;
using Tab = FirefoxSession::Tab;

class FirefoxHandoverTest : public BrowserTest {
protected:
    void TearDown() override
    {
        if (HasFailure() && firefox_) {
            std::cerr << "--- Firefox's log, last lines:\n" << firefox_->log_tail();
        }
        firefox_.reset();
        BrowserTest::TearDown();
    }

    void start_firefox()
    {
        ASSERT_FALSE(find_firefox().empty())
            << "Firefox is not installed: this test needs Debian's firefox-esr (scripts/install-deps.sh --tests),"
               " or LARKSPAN_FIREFOX naming one; LARKSPAN_SKIP_BROWSER_TESTS=1 skips the browser tests";
        const char* home = std::getenv("HOME");
        ASSERT_NE(home, nullptr) << "the test needs a HOME of its own for the host's manifest";
        FirefoxOptions options;
        options.executable = find_firefox();
        options.extension_dir = fs::path(LARKSPAN_TEST_SOURCE_DIR).parent_path() / "browser";
        options.host_program = fs::path(LARKSPAN_BINARY_DIR) / "larkspan-host";
        options.profile_dir = scratch_ / "firefox-profile";
        options.runtime_dir = scratch_ / "runtime";
        options.home_dir = home;
        options.log_file = scratch_ / "firefox.log";
        firefox_ = std::make_unique<FirefoxSession>(options);
        // While the test waits for the browser, the window program serves.
        firefox_->marionette().set_idle([] { QApplication::processEvents(QEventLoop::AllEvents, 10); });
        const Tab page = firefox_->open_tab(FirefoxSession::extension_url("/popup.html"));
        ASSERT_TRUE(
            firefox_->wait_until(page, "browser.runtime.sendMessage({type: 'finds', tab: 0}).then(r => !!r)", 10s))
            << "the extension's background does not answer";
        firefox_->close_tab(page);
    }

    // Opens the page, waits for its player, and answers the tab's id and the
    // browser's User-Agent.
    std::pair<int, std::string> play(const std::string& page_path)
    {
        start_firefox();
        if (HasFatalFailure()) {
            return {-1, ""};
        }
        const std::string url = site_->top_url(page_path);
        const std::string user_agent = play_in(*firefox_, url);
        return {tab_id_of(url), user_agent};
    }

    // The id that the extension's tabs API gives the tab showing `url`.
    int tab_id_of(const std::string& url)
    {
        const Tab page = firefox_->open_tab(FirefoxSession::extension_url("/popup.html"));
        const json id = firefox_->evaluate(
            page, "browser.tabs.query({}).then(tabs => { const t = tabs.find(t => t.url === " + json(url).dump() +
                      "); return t ? t.id : -1; })");
        firefox_->close_tab(page);
        return id.get<int>();
    }

    // The extension's finds for the tab, once they satisfy `condition`.
    json wait_for_finds(int tab_id, const std::string& condition)
    {
        const Tab page = firefox_->open_tab(FirefoxSession::extension_url("/popup.html"));
        const std::string finds =
            "browser.runtime.sendMessage({type: 'finds', tab: " + std::to_string(tab_id) + "}).then(r => r.finds)";
        firefox_->wait_until(page, finds + ".then(" + condition + ")", 10s);
        json result = firefox_->evaluate(page, finds);
        firefox_->close_tab(page);
        return result;
    }

    // The popup for the tab, its rows once they are there.
    std::pair<Tab, json> popup_for(int tab_id)
    {
        return open_popup(*firefox_, FirefoxSession::extension_url("/popup.html?tab=" + std::to_string(tab_id)));
    }

    void hand_over(const Tab& popup, const std::string& url)
    {
        confirm_next_dialog();
        click_download(*firefox_, popup, url);
        const std::string status = "document.querySelector('li.find .status')";
        ASSERT_TRUE(pump_until([&] { return dialog_.has_value(); }, 20s))
            << "no new download dialog opened from the browser; the popup says: "
            << firefox_->evaluate(popup, status + ".textContent").dump();
        // The host's reply reached the popup.
        EXPECT_TRUE(firefox_->wait_until(popup, status + ".dataset.state === 'sent'", 5s))
            << firefox_->evaluate(popup, status + ".textContent").dump();
    }

    std::unique_ptr<FirefoxSession> firefox_;
};

TEST_F(FirefoxHandoverTest, AFramesMasterPlaylistBecomesTheVideoWithTheFramesCookieAndReferer)
{
    const auto [tab_id, user_agent] = play("/watch.html");
    ASSERT_GE(tab_id, 0);
    EXPECT_THAT(user_agent, HasSubstr("Firefox/"));
    const json finds = wait_for_finds(tab_id, "fs => fs.some(f => f.kind === 'master' && f.qualities.length === 2)");
    ASSERT_NO_FATAL_FAILURE(expect_master_find(finds, *site_));

    const auto [popup, rows] = popup_for(tab_id);
    ASSERT_NO_FATAL_FAILURE(expect_master_rows(rows, *site_));

    EXPECT_EQ(program_requests().size(), 0u) << "requests without the browser's marks before the hand-over";
    hand_over(popup, site_->master_url());

    ASSERT_TRUE(dialog_.has_value());
    ASSERT_NO_FATAL_FAILURE(expect_master_dialog(*dialog_, *site_, user_agent));

    ASSERT_NO_FATAL_FAILURE(expect_completed_video(
        finished_task(30s), scratch_ / "downloads" / (std::string(PlayerSite::TITLE) + ".mp4"), site_->high()));

    expect_master_requests(program_requests(), *site_, user_agent);
    EXPECT_EQ(files_in_home_holding(site_->cookie_value()), std::vector<fs::path>{});
}

// The page's fetch used the one-time playlist up: the program works from the
// text that Firefox handed over and never asks for it again.
TEST_F(FirefoxHandoverTest, AOneTimePlaylistIsDownloadedFromTheHandedText)
{
    const auto [tab_id, user_agent] = play("/watch-once.html");
    ASSERT_GE(tab_id, 0);
    const json finds = wait_for_finds(tab_id, "fs => fs.length > 0");
    ASSERT_NO_FATAL_FAILURE(expect_once_find(finds, *site_));

    const auto [popup, rows] = popup_for(tab_id);
    ASSERT_EQ(rows.size(), 1u) << rows.dump(2);
    hand_over(popup, site_->once_url());
    ASSERT_TRUE(dialog_.has_value());
    EXPECT_EQ(dialog_->address.toStdString(), site_->once_url());
    EXPECT_TRUE(dialog_->described) << "the dialog could not read the handed playlist";

    ASSERT_NO_FATAL_FAILURE(expect_completed_video(
        finished_task(30s), scratch_ / "downloads" / (std::string(PlayerSite::ONCE_TITLE) + ".mp4"), site_->low()));

    expect_once_requests(site_->requests(), program_requests(), *site_, user_agent);
    EXPECT_EQ(files_in_home_holding(site_->cookie_value()), std::vector<fs::path>{});
    EXPECT_EQ(files_in_home_holding(PlayerSite::ONCE_TOKEN), std::vector<fs::path>{});
}

} // namespace
} // namespace larkspan::test
