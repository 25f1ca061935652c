// The new-download dialog reads the address in the background and offers its
// choice; the choice and the Advanced request values reach task_created.
#include "config/config_manager.h"
#include "http/request_context.h"
#include "i18n/i18n.h"
#include "support/choice_site.h"
#include "support/local_http_server.h"
#include "ui/advanced_request_section.h"
#include "ui/new_download_dialog.h"
#include "ui/presentation_preview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace larkspan {
namespace {

using test::choice_site;
using test::ChoiceSite;

constexpr int WAIT_MS = 15000;
const std::string COOKIE = "session=abc; theme=dark";

struct ListRow {
    QString text;
    bool checkable;
    bool ticked;
};

std::vector<ListRow> rows_of(const QListWidget* list)
{
    std::vector<ListRow> rows;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        rows.push_back(
            {item->text(), (item->flags() & Qt::ItemIsUserCheckable) != 0, item->checkState() == Qt::Checked});
    }
    return rows;
}

std::vector<QString> ticked_texts(const QListWidget* list)
{
    std::vector<QString> texts;
    for (const ListRow& row : rows_of(list)) {
        if (row.ticked) {
            texts.push_back(row.text);
        }
    }
    return texts;
}

TaskOptions confirmed_options(NewDownloadDialog& dialog)
{
    QSignalSpy spy(&dialog, &NewDownloadDialog::task_created);
    EXPECT_TRUE(dialog.confirm_btn->isEnabled());
    dialog.confirm_btn->click();
    EXPECT_EQ(spy.count(), 1);
    return spy.count() == 1 ? spy.at(0).at(4).value<TaskOptions>() : TaskOptions{};
}

class NewDownloadChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::serve(server_, site_);
        // The master playlist again, only for a request with the page's cookie.
        server_.server().Get(
            "/with-cookie/master.m3u8", [this](const httplib::Request& request, httplib::Response& response) {
                if (request.get_header_value("Cookie") != COOKIE) {
                    response.status = 403;
                    return;
                }
                response.set_content(site_.bodies.at(site_.master_path), "application/vnd.apple.mpegurl");
            });
        // Answered once already, to the browser: its body comes with the dialog.
        server_.server().Get("/once.m3u8",
                             [](const httplib::Request&, httplib::Response& response) { response.status = 403; });
        server_.server().Get("/slow.m3u8", [this](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            response.set_content(site_.bodies.at(site_.master_path), "application/vnd.apple.mpegurl");
        });
        server_.start();
    }

    void TearDown() override
    {
        config_manager().set_multiple({{"preferred_quality", "best"}, {"preferred_languages", ""}});
    }

    QString url(const std::string& path) const { return QString::fromStdString(server_.url(path)); }
    std::string absolute(const std::string& path) const { return server_.url(path); }

    static bool wait_for_lists(const NewDownloadDialog& dialog)
    {
        return QTest::qWaitFor([&] { return dialog.preview->has_description(); }, WAIT_MS);
    }

    const ChoiceSite& site_ = choice_site();
    test::LocalHttpServer server_;
};

TEST_F(NewDownloadChoice, TheListsFillFromTheMasterAndFollowTheVariant)
{
    NewDownloadDialog dialog(nullptr, url(site_.master_path));
    PresentationPreview& preview = *dialog.preview;
    ASSERT_TRUE(wait_for_lists(dialog)) << preview.status_label->text().toStdString();

    // Best first, the best preselected; no I-frame playlist among them.
    ASSERT_EQ(preview.quality_box->count(), 3);
    EXPECT_TRUE(preview.quality_box->itemText(0).startsWith(QStringLiteral("1280×720")))
        << preview.quality_box->itemText(0).toStdString();
    EXPECT_EQ(preview.quality_box->currentIndex(), 0);

    // The best variant's group: the DEFAULT one ticked, the other offered.
    const auto audio = rows_of(preview.audio_list);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_TRUE(audio[0].ticked && audio[0].checkable);
    EXPECT_FALSE(audio[1].ticked);
    EXPECT_TRUE(audio[1].text.contains(QString::fromStdString(site_.audio[1].name)));

    // Subtitles offered but none ticked; the captions listed, not tickable.
    const auto subtitles = rows_of(preview.subtitle_list);
    ASSERT_EQ(subtitles.size(), 3u);
    EXPECT_FALSE(subtitles[0].ticked || subtitles[1].ticked);
    EXPECT_FALSE(subtitles[2].checkable);
    EXPECT_TRUE(subtitles[2].text.contains(QString::fromStdString(i18n()("closed_captions_in_video"))));

    // The chosen variant's own playlist gives the duration for the size.
    const QString unknown = QString::fromStdString(i18n()("preview_size_unknown"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview.size_label->text() != unknown; }, WAIT_MS));
    EXPECT_EQ(server_.request_count(site_.variants[1].playlist_path), 1);

    // The smallest variant takes the other group: the list follows.
    preview.quality_box->setCurrentIndex(2);
    const auto low_audio = rows_of(preview.audio_list);
    ASSERT_EQ(low_audio.size(), 1u);
    EXPECT_TRUE(low_audio[0].text.contains(QString::fromStdString(site_.audio[2].name)));
    EXPECT_TRUE(low_audio[0].ticked) << "the group's first AUTOSELECT when it has no DEFAULT";
    EXPECT_FALSE(rows_of(preview.subtitle_list).front().checkable) << "that variant has no subtitles";
    EXPECT_FALSE(preview.save_srt_check->isEnabled());

    // Back to the best: both sounds ticked, in list order, and the French subtitles.
    preview.quality_box->setCurrentIndex(0);
    preview.audio_list->item(1)->setCheckState(Qt::Checked);
    preview.subtitle_list->item(1)->setCheckState(Qt::Checked);
    preview.save_srt_check->setChecked(true);
    const TaskOptions options = confirmed_options(dialog);
    ASSERT_TRUE(options.choice.has_value());
    EXPECT_EQ(options.choice->variant_uri, absolute(site_.variants[1].playlist_path));
    EXPECT_EQ(options.choice->audio_uris, (std::vector<std::string>{absolute(site_.audio[0].playlist_path),
                                                                    absolute(site_.audio[1].playlist_path)}));
    EXPECT_EQ(options.choice->subtitle_uris, std::vector<std::string>{absolute(site_.subtitles[1].playlist_path)});
    EXPECT_TRUE(options.choice->also_save_srt);
    for (const std::string& decoy : site_.decoy_paths) {
        EXPECT_EQ(server_.request_count(decoy), 0) << decoy;
    }
    for (const auto& subtitles_track : site_.subtitles) {
        EXPECT_EQ(server_.request_count(subtitles_track.playlist_path), 0) << "nothing is downloaded yet";
    }
}

TEST_F(NewDownloadChoice, ThePreferencesPreselectAndGoWithTheTask)
{
    config_manager().set_multiple({{"preferred_quality", "smallest"}, {"preferred_languages", "fr,de"}});
    NewDownloadDialog dialog(nullptr, url(site_.master_path));
    ASSERT_TRUE(wait_for_lists(dialog));
    EXPECT_EQ(dialog.preview->quality_box->currentIndex(), 2);

    dialog.preview->quality_box->setCurrentIndex(0);
    EXPECT_EQ(ticked_texts(dialog.preview->audio_list).size(), 1u);
    EXPECT_TRUE(ticked_texts(dialog.preview->audio_list).front().contains(QString::fromStdString(site_.audio[1].name)))
        << "German before the DEFAULT English";
    ASSERT_EQ(ticked_texts(dialog.preview->subtitle_list).size(), 1u);
    EXPECT_TRUE(
        ticked_texts(dialog.preview->subtitle_list).front().contains(QString::fromStdString(site_.subtitles[1].name)));

    const TaskOptions options = confirmed_options(dialog);
    EXPECT_EQ(options.preferences.quality, PreferredQuality::Smallest);
    EXPECT_EQ(options.preferences.languages, (std::vector<std::string>{"fr", "de"}));
}

TEST_F(NewDownloadChoice, AFailureShowsItsCauseAndStartStillWorks)
{
    NewDownloadDialog dialog(nullptr, url("/missing.m3u8"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return dialog.preview->status_label->text().contains(QStringLiteral("404")); }, WAIT_MS))
        << dialog.preview->status_label->text().toStdString();
    EXPECT_FALSE(dialog.preview->master_panel->isVisibleTo(&dialog));

    const TaskOptions options = confirmed_options(dialog);
    EXPECT_FALSE(options.choice.has_value()) << "the preferences pick when nothing was read";
    EXPECT_EQ(options.preferences.quality, PreferredQuality::Best);
}

TEST_F(NewDownloadChoice, AnAnswerForAnEarlierAddressIsDropped)
{
    NewDownloadDialog dialog(nullptr, url("/slow.m3u8"));
    QTest::qWait(700); // the slow read is under way
    dialog.m3u8_input->setText(url(site_.variants[0].playlist_path));
    const QString reading = QString::fromStdString(i18n()("preview_reading"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.preview->status_label->text() != reading; }, WAIT_MS));
    QTest::qWait(1500); // past the slow answer
    EXPECT_EQ(dialog.preview->quality_box->count(), 0);
    EXPECT_TRUE(dialog.preview->status_label->text().contains(QStringLiteral("·")))
        << "the media playlist's length: " << dialog.preview->status_label->text().toStdString();

    const TaskOptions options = confirmed_options(dialog);
    ASSERT_TRUE(options.choice.has_value());
    EXPECT_TRUE(options.choice->variant_uri.empty()) << "a media playlist has no variant to choose";
}

TEST_F(NewDownloadChoice, ALinksRequestValuesOpenAdvancedAndReachTheTaskAndTheRead)
{
    http::RequestContext context;
    context.cookie = COOKIE;
    context.user_agent = "Browser/1.0";
    context.referer = "https://page.test/watch";
    NewDownloadDialog dialog(nullptr, url("/with-cookie/master.m3u8"), QString(), QString(), QString(), context);
    AdvancedRequestSection& advanced = *dialog.advanced;
    EXPECT_TRUE(advanced.is_open());
    EXPECT_TRUE(advanced.body->isVisibleTo(&dialog));
    EXPECT_EQ(advanced.cookie_input->text().toStdString(), COOKIE);
    EXPECT_EQ(advanced.user_agent_input->text(), QStringLiteral("Browser/1.0"));
    ASSERT_TRUE(wait_for_lists(dialog)) << "read with the cookie: "
                                        << dialog.preview->status_label->text().toStdString();

    // A header line that cannot be sent is refused under the box and holds Start back.
    advanced.headers_input->setPlainText(QStringLiteral("X-Token: one\nBad Name: two"));
    EXPECT_TRUE(advanced.refusal_label->isVisibleTo(&dialog));
    EXPECT_FALSE(advanced.refusal_label->text().isEmpty());
    EXPECT_FALSE(dialog.confirm_btn->isEnabled());

    advanced.headers_input->setPlainText(QStringLiteral("X-Token: one"));
    EXPECT_FALSE(advanced.refusal_label->isVisibleTo(&dialog));
    ASSERT_TRUE(wait_for_lists(dialog)) << "read again with the new values";
    const TaskOptions options = confirmed_options(dialog);
    ASSERT_TRUE(options.request_context.has_value());
    EXPECT_EQ(options.request_context->cookie, COOKIE);
    EXPECT_EQ(options.request_context->user_agent, "Browser/1.0");
    EXPECT_EQ(advanced.referer_input->text(), QStringLiteral("https://page.test/watch"));
    EXPECT_EQ(options.request_context->referer, "https://page.test/watch");
    EXPECT_EQ(http::format_header_lines(options.request_context->headers), "X-Token: one");
    EXPECT_TRUE(options.choice.has_value());
}

TEST_F(NewDownloadChoice, AHandedPlaylistAnswersTheReadAndGoesWithTheTaskWhileTheAddressStays)
{
    NewDownloadDialog dialog(nullptr, url("/once.m3u8"));
    const QLabel* mark = dialog.findChild<QLabel*>(QStringLiteral("fromBrowserMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_FALSE(mark->isVisibleTo(&dialog));
    dialog.set_from_browser(make_handed_playlist(absolute("/once.m3u8"), site_.bodies.at(site_.master_path)));
    EXPECT_TRUE(mark->isVisibleTo(&dialog));
    ASSERT_TRUE(wait_for_lists(dialog)) << dialog.preview->status_label->text().toStdString();
    EXPECT_EQ(dialog.preview->quality_box->count(), 3);
    EXPECT_EQ(server_.request_count("/once.m3u8"), 0);

    const TaskOptions options = confirmed_options(dialog);
    ASSERT_TRUE(options.handed_playlist);
    EXPECT_EQ(options.handed_playlist->url, absolute("/once.m3u8"));
    ASSERT_TRUE(options.choice.has_value());
    EXPECT_TRUE(options.choice->variant_uri.starts_with(absolute("/video/"))) << "resolved against its address";

    NewDownloadDialog edited(nullptr, url("/once.m3u8"));
    edited.set_from_browser(make_handed_playlist(absolute("/once.m3u8"), site_.bodies.at(site_.master_path)));
    edited.m3u8_input->setText(url(site_.master_path));
    EXPECT_FALSE(edited.handed_playlist());
    ASSERT_TRUE(wait_for_lists(edited));
    EXPECT_FALSE(confirmed_options(edited).handed_playlist) << "an edited address is read, not handed";
    EXPECT_GE(server_.request_count(site_.master_path), 1);
}

TEST_F(NewDownloadChoice, AdvancedStaysClosedWithoutValuesAndGivesNoContext)
{
    NewDownloadDialog dialog(nullptr, QStringLiteral("https://cdn.test/a.m3u8"));
    EXPECT_FALSE(dialog.advanced->is_open());
    EXPECT_FALSE(dialog.advanced->body->isVisibleTo(&dialog));
    const int closed_height = dialog.height();
    dialog.advanced->toggle_btn->click();
    EXPECT_TRUE(dialog.advanced->body->isVisibleTo(&dialog));
    EXPECT_GT(dialog.height(), closed_height);
    EXPECT_FALSE(confirmed_options(dialog).request_context.has_value());
}

} // namespace
} // namespace larkspan
