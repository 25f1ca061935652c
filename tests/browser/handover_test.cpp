// From the page to the file in a real browser: the extension finds what a
// player frame fetched, its popup hands it over, the window program's dialog
// opens filled in, and the confirmed task writes the video, sending the
// frame's cookie and Referer on every request.
#include "browser/browser_fixture.h"

#include "support/media_check.h"

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

namespace larkspan::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* ROWS =
    "[...document.querySelectorAll('li.find')].map(li => { const b = li.querySelector('button');"
    " return {kind: li.dataset.kind, text: li.innerText,"
    " button: b ? b.textContent.trim() : '', url: b ? b.dataset.url : ''}; })";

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

int count_of(const std::vector<SiteRequest>& requests, const std::string& path)
{
    return static_cast<int>(
        std::count_if(requests.begin(), requests.end(), [&](const SiteRequest& r) { return r.path == path; }));
}

class HandoverTest : public BrowserTest {
protected:
    // Opens the page, waits for its player, and answers the tab's id and the
    // browser's User-Agent.
    std::pair<int, std::string> play(const std::string& page_path)
    {
        start_browser();
        if (HasFatalFailure()) {
            return {-1, ""};
        }
        const std::string url = site_->top_url(page_path);
        const auto page = browser_->open_tab(url);
        EXPECT_TRUE(browser_->wait_until(page, "window.played !== null", 15s));
        EXPECT_EQ(browser_->evaluate(page, "window.played"), json("played"));
        // The cookie is HttpOnly: the page's scripts never see it.
        EXPECT_EQ(browser_->evaluate(page, "document.cookie"), json(""));
        const std::string user_agent = browser_->evaluate(page, "navigator.userAgent").get<std::string>();
        return {tab_id_of(url), user_agent};
    }

    // The popup for the tab, its rows once they are there.
    std::pair<ChromiumSession::Tab, json> popup_for(int tab_id)
    {
        const auto popup =
            browser_->open_tab(ChromiumSession::extension_url("/popup.html?tab=" + std::to_string(tab_id)));
        browser_->wait_until(popup, "document.querySelectorAll('li.find').length > 0", 5s);
        return {popup, browser_->evaluate(popup, ROWS)};
    }

    void hand_over(const ChromiumSession::Tab& popup, const std::string& url)
    {
        confirm_next_dialog();
        browser_->evaluate(popup, "document.querySelector('li.find button[data-url=' + JSON.stringify(" +
                                      json(url).dump() + ") + ']').click(), true");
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
    const auto master = std::find_if(finds.begin(), finds.end(),
                                     [&](const json& f) { return f.value("url", "") == site_->master_url(); });
    ASSERT_NE(master, finds.end()) << finds.dump(2);
    EXPECT_EQ((*master)["kind"], "master");
    EXPECT_EQ((*master)["title"], PlayerSite::TITLE);
    EXPECT_EQ((*master)["page_url"], site_->top_url("/watch.html"));
    EXPECT_EQ((*master)["frame_url"], site_->player_url("/embed.html"));

    // The master first, with its qualities, although the preroll came
    // before it; the variant that the player fetched is covered by the
    // master and hidden.
    const auto [popup, rows] = popup_for(tab_id);
    ASSERT_EQ(rows.size(), 2u) << rows.dump(2);
    EXPECT_EQ(rows[0]["kind"], "master");
    EXPECT_EQ(rows[0]["url"], site_->master_url());
    EXPECT_EQ(rows[0]["button"], "Download with Larkspan");
    EXPECT_THAT(rows[0]["text"].get<std::string>(), HasSubstr("240p · 120p"));
    EXPECT_THAT(rows[0]["text"].get<std::string>(), HasSubstr(PlayerSite::TITLE));
    EXPECT_EQ(rows[1]["kind"], "media");
    EXPECT_EQ(rows[1]["url"], site_->preroll_url());

    // Every request so far was the browser's own.
    EXPECT_EQ(program_requests().size(), 0u);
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
    ASSERT_EQ(finds.size(), 1u) << finds.dump(2);
    EXPECT_EQ(finds[0]["url"], site_->once_url());
    EXPECT_EQ(finds[0]["kind"], "media");

    const auto [popup, rows] = popup_for(tab_id);
    ASSERT_EQ(rows.size(), 1u) << rows.dump(2);
    EXPECT_EQ(rows[0]["kind"], "media");
    hand_over(popup, site_->once_url());
    ASSERT_TRUE(dialog_.has_value());
    EXPECT_EQ(dialog_->address.toStdString(), site_->once_url());
    EXPECT_EQ(dialog_->name.toStdString(), PlayerSite::ONCE_TITLE);
    EXPECT_TRUE(dialog_->described) << "the dialog could not read the handed playlist";

    const auto task = finished_task(30s);
    ASSERT_TRUE(task.has_value());
    ASSERT_EQ(task_status_value(task->status), std::string_view("completed")) << task->error_message;
    const fs::path video = scratch_ / "downloads" / (std::string(PlayerSite::ONCE_TITLE) + ".mp4");
    ASSERT_TRUE(fs::exists(video));
    EXPECT_TRUE(holds_exactly(video, {joined_file(site_->low().files, ".ts")}));

    const auto all = site_->requests();
    EXPECT_EQ(count_of(all, "/hls/once"), 1) << "the one-time playlist was asked for again";
    const auto ours = program_requests();
    expect_frame_context(ours, *site_, "/embed-once.html", user_agent);
    EXPECT_EQ(count_of(ours, "/hls/once"), 0);
    // Neither the cookie nor the address's token reaches a log.
    EXPECT_EQ(files_in_home_holding(site_->cookie_value()), std::vector<fs::path>{});
    EXPECT_EQ(files_in_home_holding(PlayerSite::ONCE_TOKEN), std::vector<fs::path>{});
    for (const std::string& path : site_->segment_paths("once")) {
        EXPECT_EQ(count_of(ours, path), 1) << path;
    }
}

} // namespace
} // namespace larkspan::test
