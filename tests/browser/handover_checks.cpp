#include "browser/handover_checks.h"

#include "support/media_check.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

namespace larkspan::test {

const char* const POPUP_ROWS =
    "[...document.querySelectorAll('li.find')].map(li => { const b = li.querySelector('button');"
    " return {kind: li.dataset.kind, text: li.innerText,"
    " button: b ? b.textContent.trim() : '', url: b ? b.dataset.url : ''}; })";

int count_of(const std::vector<SiteRequest>& requests, const std::string& path)
{
    return static_cast<int>(
        std::count_if(requests.begin(), requests.end(), [&](const SiteRequest& r) { return r.path == path; }));
}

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

void expect_master_find(const json& finds, const PlayerSite& site)
{
    const auto master = std::find_if(finds.begin(), finds.end(),
                                     [&](const json& f) { return f.value("url", "") == site.master_url(); });
    ASSERT_NE(master, finds.end()) << finds.dump(2);
    EXPECT_EQ((*master)["kind"], "master");
    EXPECT_EQ((*master)["title"], PlayerSite::TITLE);
    EXPECT_EQ((*master)["page_url"], site.top_url("/watch.html"));
    EXPECT_EQ((*master)["frame_url"], site.player_url("/embed.html"));
}

void expect_master_rows(const json& rows, const PlayerSite& site)
{
    ASSERT_EQ(rows.size(), 2u) << rows.dump(2);
    EXPECT_EQ(rows[0]["kind"], "master");
    EXPECT_EQ(rows[0]["url"], site.master_url());
    EXPECT_EQ(rows[0]["button"], "Download with Larkspan");
    EXPECT_THAT(rows[0]["text"].get<std::string>(), HasSubstr("240p · 120p"));
    EXPECT_THAT(rows[0]["text"].get<std::string>(), HasSubstr(PlayerSite::TITLE));
    EXPECT_EQ(rows[1]["kind"], "media");
    EXPECT_EQ(rows[1]["url"], site.preroll_url());
}

void expect_master_dialog(const DialogSeen& dialog, const PlayerSite& site, const std::string& user_agent)
{
    EXPECT_EQ(dialog.address.toStdString(), site.master_url());
    EXPECT_EQ(dialog.name.toStdString(), PlayerSite::TITLE);
    EXPECT_TRUE(dialog.from_browser);
    EXPECT_TRUE(dialog.advanced_open);
    ASSERT_TRUE(dialog.context.has_value());
    EXPECT_EQ(dialog.context->user_agent, user_agent);
    EXPECT_EQ(dialog.context->referer, site.player_url("/embed.html"));
    EXPECT_EQ(dialog.user_agent_text.toStdString(), user_agent);
    EXPECT_EQ(dialog.referer_text.toStdString(), site.player_url("/embed.html"));
    // A session cookie of the browser's goes with its scope, not as a typed Cookie header.
    EXPECT_TRUE(dialog.cookie_text.isEmpty());
    ASSERT_TRUE(dialog.context->cookies);
    ASSERT_EQ(dialog.context->cookies->size(), 1u);
    const http::Cookie& cookie = dialog.context->cookies->front();
    EXPECT_EQ(cookie.name, PlayerSite::COOKIE_NAME);
    EXPECT_EQ(cookie.value, site.cookie_value());
    EXPECT_EQ(cookie.domain, "127.0.0.1");
    EXPECT_FALSE(cookie.include_subdomains);
    EXPECT_EQ(dialog.page_url.toStdString(), site.top_url("/watch.html"));
    EXPECT_TRUE(dialog.described);
    EXPECT_EQ(dialog.qualities.size(), 2);
    EXPECT_THAT(dialog.chosen_quality.toStdString(), HasSubstr("240"));
}

void expect_master_requests(const std::vector<SiteRequest>& ours, const PlayerSite& site, const std::string& user_agent)
{
    expect_frame_context(ours, site, "/embed.html", user_agent);
    for (const std::string& path : site.segment_paths("high")) {
        EXPECT_EQ(count_of(ours, path), 1) << path;
    }
    for (const std::string& path : site.segment_paths("low")) {
        EXPECT_EQ(count_of(ours, path), 0) << path;
    }
    EXPECT_GE(count_of(ours, "/hls/high/index.m3u8"), 1);
}

void expect_once_find(const json& finds, const PlayerSite& site)
{
    ASSERT_EQ(finds.size(), 1u) << finds.dump(2);
    EXPECT_EQ(finds[0]["url"], site.once_url());
    EXPECT_EQ(finds[0]["kind"], "media");
}

void expect_once_requests(const std::vector<SiteRequest>& all, const std::vector<SiteRequest>& ours,
                          const PlayerSite& site, const std::string& user_agent)
{
    EXPECT_EQ(count_of(all, "/hls/once"), 1) << "the one-time playlist was asked for again";
    expect_frame_context(ours, site, "/embed-once.html", user_agent);
    for (const std::string& path : site.segment_paths("once")) {
        EXPECT_EQ(count_of(ours, path), 1) << path;
    }
}

void expect_completed_video(const std::optional<TaskInfo>& task, const fs::path& video, const HlsStream& stream)
{
    ASSERT_TRUE(task.has_value());
    ASSERT_EQ(task_status_value(task->status), std::string_view("completed")) << task->error_message;
    ASSERT_TRUE(fs::exists(video));
    EXPECT_TRUE(holds_exactly(video, {joined_file(stream.files, ".ts")}));
}

} // namespace larkspan::test
