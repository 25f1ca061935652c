// The hand-over in Firefox: the same site, extension and window program as
// in Chromium, the browser driven over Marionette. The extension's pages are
// opened as tabs at their fixed moz-extension address.
#include "browser/browser_fixture.h"
#include "browser/firefox_session.h"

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

constexpr const char* ROWS =
    "[...document.querySelectorAll('li.find')].map(li => { const b = li.querySelector('button');"
    " return {kind: li.dataset.kind, text: li.innerText,"
    " button: b ? b.textContent.trim() : '', url: b ? b.dataset.url : ''}; })";

int count_of(const std::vector<SiteRequest>& requests, const std::string& path)
{
    return static_cast<int>(
        std::count_if(requests.begin(), requests.end(), [&](const SiteRequest& r) { return r.path == path; }));
}

// Every request our program made carries the frame's session cookie, the
// frame's address as Referer and the browser's User-Agent.
void expect_frame_context(const std::vector<SiteRequest>& requests, const PlayerSite& site, const std::string& frame,
                          const std::string& user_agent)
{
    ASSERT_FALSE(requests.empty());
    for (const SiteRequest& r : requests) {
        EXPECT_THAT(r.cookie, HasSubstr(std::string(PlayerSite::COOKIE_NAME) + "=" + site.cookie_value())) << r.target;
        EXPECT_EQ(r.referer, site.player_url(frame)) << r.target;
        EXPECT_EQ(r.user_agent, user_agent) << r.target;
        EXPECT_EQ(r.status, 200) << r.target;
    }
}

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
        const Tab page = firefox_->open_tab(url);
        EXPECT_TRUE(firefox_->wait_until(page, "window.played !== null", 15s));
        EXPECT_EQ(firefox_->evaluate(page, "window.played"), json("played"));
        // The cookie is HttpOnly: the page's scripts never see it.
        EXPECT_EQ(firefox_->evaluate(page, "document.cookie"), json(""));
        const std::string user_agent = firefox_->evaluate(page, "navigator.userAgent").get<std::string>();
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
        const Tab popup =
            firefox_->open_tab(FirefoxSession::extension_url("/popup.html?tab=" + std::to_string(tab_id)));
        firefox_->wait_until(popup, "document.querySelectorAll('li.find').length > 0", 5s);
        return {popup, firefox_->evaluate(popup, ROWS)};
    }

    void hand_over(const Tab& popup, const std::string& url)
    {
        confirm_next_dialog();
        firefox_->evaluate(popup, "document.querySelector('li.find button[data-url=' + JSON.stringify(" +
                                      json(url).dump() + ") + ']').click(), true");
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
    const auto master = std::find_if(finds.begin(), finds.end(),
                                     [&](const json& f) { return f.value("url", "") == site_->master_url(); });
    ASSERT_NE(master, finds.end()) << finds.dump(2);
    EXPECT_EQ((*master)["kind"], "master");
    EXPECT_EQ((*master)["title"], PlayerSite::TITLE);
    EXPECT_EQ((*master)["page_url"], site_->top_url("/watch.html"));
    EXPECT_EQ((*master)["frame_url"], site_->player_url("/embed.html"));

    // The master first although the preroll came before it; the variant the
    // player fetched is covered by the master and hidden.
    const auto [popup, rows] = popup_for(tab_id);
    ASSERT_EQ(rows.size(), 2u) << rows.dump(2);
    EXPECT_EQ(rows[0]["kind"], "master");
    EXPECT_EQ(rows[0]["url"], site_->master_url());
    EXPECT_EQ(rows[0]["button"], "Download with Larkspan");
    EXPECT_THAT(rows[0]["text"].get<std::string>(), HasSubstr("240p · 120p"));
    EXPECT_THAT(rows[0]["text"].get<std::string>(), HasSubstr(PlayerSite::TITLE));
    EXPECT_EQ(rows[1]["kind"], "media");
    EXPECT_EQ(rows[1]["url"], site_->preroll_url());

    EXPECT_EQ(program_requests().size(), 0u) << "requests without the browser's marks before the hand-over";
    hand_over(popup, site_->master_url());

    ASSERT_TRUE(dialog_.has_value());
    EXPECT_EQ(dialog_->address.toStdString(), site_->master_url());
    EXPECT_EQ(dialog_->name.toStdString(), PlayerSite::TITLE);
    EXPECT_TRUE(dialog_->from_browser);
    EXPECT_TRUE(dialog_->advanced_open);
    ASSERT_TRUE(dialog_->context.has_value());
    EXPECT_EQ(dialog_->context->user_agent, user_agent);
    EXPECT_EQ(dialog_->context->referer, site_->player_url("/embed.html"));
    EXPECT_EQ(dialog_->user_agent_text.toStdString(), user_agent);
    EXPECT_EQ(dialog_->referer_text.toStdString(), site_->player_url("/embed.html"));
    // A session cookie of the browser's goes with its scope, not as a typed Cookie header.
    EXPECT_TRUE(dialog_->cookie_text.isEmpty());
    ASSERT_TRUE(dialog_->context->cookies);
    ASSERT_EQ(dialog_->context->cookies->size(), 1u);
    const http::Cookie& cookie = dialog_->context->cookies->front();
    EXPECT_EQ(cookie.name, PlayerSite::COOKIE_NAME);
    EXPECT_EQ(cookie.value, site_->cookie_value());
    EXPECT_EQ(cookie.domain, "127.0.0.1");
    EXPECT_FALSE(cookie.include_subdomains);
    EXPECT_EQ(dialog_->page_url.toStdString(), site_->top_url("/watch.html"));
    EXPECT_TRUE(dialog_->described);
    EXPECT_EQ(dialog_->qualities.size(), 2);
    EXPECT_THAT(dialog_->chosen_quality.toStdString(), HasSubstr("240"));

    const auto task = finished_task(30s);
    ASSERT_TRUE(task.has_value());
    ASSERT_EQ(task_status_value(task->status), std::string_view("completed")) << task->error_message;
    const fs::path video = scratch_ / "downloads" / (std::string(PlayerSite::TITLE) + ".mp4");
    ASSERT_TRUE(fs::exists(video));
    EXPECT_TRUE(holds_exactly(video, {joined_file(site_->high().files, ".ts")}));

    const auto ours = program_requests();
    expect_frame_context(ours, *site_, "/embed.html", user_agent);
    for (const std::string& path : site_->segment_paths("high")) {
        EXPECT_EQ(count_of(ours, path), 1) << path;
    }
    for (const std::string& path : site_->segment_paths("low")) {
        EXPECT_EQ(count_of(ours, path), 0) << path;
    }
    EXPECT_GE(count_of(ours, "/hls/high/index.m3u8"), 1);
    EXPECT_EQ(files_in_home_holding(site_->cookie_value()), std::vector<fs::path>{});
}

// The page's fetch used the one-time playlist up: the program works from the
// text that Firefox handed over and never asks for it again.
TEST_F(FirefoxHandoverTest, AOneTimePlaylistIsDownloadedFromTheHandedText)
{
    const auto [tab_id, user_agent] = play("/watch-once.html");
    ASSERT_GE(tab_id, 0);
    const json finds = wait_for_finds(tab_id, "fs => fs.length > 0");
    ASSERT_EQ(finds.size(), 1u) << finds.dump(2);
    EXPECT_EQ(finds[0]["url"], site_->once_url());
    EXPECT_EQ(finds[0]["kind"], "media");

    const auto [popup, rows] = popup_for(tab_id);
    ASSERT_EQ(rows.size(), 1u) << rows.dump(2);
    hand_over(popup, site_->once_url());
    ASSERT_TRUE(dialog_.has_value());
    EXPECT_EQ(dialog_->address.toStdString(), site_->once_url());
    EXPECT_TRUE(dialog_->described) << "the dialog could not read the handed playlist";

    const auto task = finished_task(30s);
    ASSERT_TRUE(task.has_value());
    ASSERT_EQ(task_status_value(task->status), std::string_view("completed")) << task->error_message;
    const fs::path video = scratch_ / "downloads" / (std::string(PlayerSite::ONCE_TITLE) + ".mp4");
    ASSERT_TRUE(fs::exists(video));
    EXPECT_TRUE(holds_exactly(video, {joined_file(site_->low().files, ".ts")}));

    EXPECT_EQ(count_of(site_->requests(), "/hls/once"), 1) << "the one-time playlist was asked for again";
    const auto ours = program_requests();
    expect_frame_context(ours, *site_, "/embed-once.html", user_agent);
    EXPECT_EQ(files_in_home_holding(site_->cookie_value()), std::vector<fs::path>{});
    EXPECT_EQ(files_in_home_holding(PlayerSite::ONCE_TOKEN), std::vector<fs::path>{});
    for (const std::string& path : site_->segment_paths("once")) {
        EXPECT_EQ(count_of(ours, path), 1) << path;
    }
}

} // namespace
} // namespace larkspan::test
