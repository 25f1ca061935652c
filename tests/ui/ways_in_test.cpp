// Ways into the main window (keys, the clipboard, dropped links), removing a
// finished task, the first-start hint, the name a bare address is saved
// under, and how the window sits on small screens and plain X11.
#include "main_window_fixture.h"

#include "ui/address_text.h"
#include "ui/new_download_dialog.h"
#include "ui/window_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace larkspan::test {
namespace {

TEST(AddressText, TheSaveNameComesFromTheLastMeaningfulPartOfTheAddress)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://cdn.example.com/courses/lecture-01/index.m3u8", "lecture-01"},
        {"https://cdn.example.com/vod/evening-news.m3u8?token=abc", "evening-news"},
        {"https://cdn.example.com/live/concert/chunklist_w1234.m3u8", "concert"},
        {"https://cdn.example.com/show/Master.M3U8", "show"},
        {"https://cdn.example.com/talk%20one/playlist.m3u8", "talk one"},
        {"https://cdn.example.com/hls/1080p/master-720.m3u8", ""},
        {"https://cdn.example.com/index.m3u8", ""},
        {"https://cdn.example.com/a1b2c3d4e5f6a7b8c9d0/index.m3u8", ""},
        {"not a url", "not a url"},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(save_name_from_url(QString::fromLatin1(url)), QString::fromLatin1(name)) << url;
    }
    EXPECT_EQ(suggested_save_name("https://cdn.example.com/hls/index.m3u8", "  Evening news  "),
              QStringLiteral("Evening news"));
    EXPECT_EQ(suggested_save_name("https://cdn.example.com/news/index.m3u8", "Evening news"), QStringLiteral("news"));
}

TEST(AddressText, OnlyAnAddressOnTheClipboardCounts)
{
    const std::pair<const char*, bool> cases[] = {
        {"  https://cdn.example.com/live/index.m3u8  ", true},
        {"http://127.0.0.1:8080/a.m3u8", true},
        {"cdn.example.com/live/index.m3u8", true},
        {"127.0.0.1:8080/live/index.m3u8", true},
        {"file:///home/u/a.m3u8", false},
        {"https://", false},
        {"Meeting notes about the stream", false},
        {"https://a.test/x.m3u8\nhttps://b.test/y.m3u8", false},
        {"", false},
    };
    for (const auto& [text, accepted] : cases) {
        EXPECT_EQ(address_from_text(QString::fromLatin1(text)).has_value(), accepted) << text;
    }
}

class WaysInTest : public MainWindowTest {
protected:
    // Records the address of the next new-download dialog and closes it.
    // It is deleted too: offscreen, a closed dialog would keep the focus.
    void catch_next_dialog()
    {
        dialog_address_.reset();
        auto* poll = polls_.emplace_back(std::make_unique<QTimer>()).get();
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll] {
            auto* dialog = qobject_cast<NewDownloadDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                return;
            }
            poll->stop();
            dialog_address_ = dialog->m3u8_input->text();
            dialog->reject();
            dialog->deleteLater();
        });
        poll->start(5);
    }

    // A key on the active main window (a closed dialog leaves it inactive).
    void press(Qt::Key key)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        window_->task_list()->setFocus();
        QTest::keyClick(window_->task_list(), key, Qt::ControlModifier);
    }

    std::optional<QString> dialog_address_;
};

TEST_F(WaysInTest, CtrlVOpensTheDialogFilledInAndCtrlNOpensItEmpty)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("some notes"));
    catch_next_dialog();
    press(Qt::Key_V);
    QTest::qWait(50);
    EXPECT_FALSE(dialog_address_.has_value()) << "no dialog without an address";

    QGuiApplication::clipboard()->setText(QStringLiteral("https://cdn.example.com/live/index.m3u8"));
    press(Qt::Key_V);
    EXPECT_EQ(dialog_address_, QStringLiteral("https://cdn.example.com/live/index.m3u8"));

    catch_next_dialog();
    press(Qt::Key_N);
    ASSERT_TRUE(dialog_address_.has_value());
    EXPECT_TRUE(dialog_address_->isEmpty());
}

TEST_F(WaysInTest, ADroppedLinkOpensTheDialogFilledIn)
{
    QMimeData mime;
    mime.setUrls({QUrl(QStringLiteral("https://cdn.example.com/show/index.m3u8"))});
    const QPoint at = window_->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());

    catch_next_dialog();
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &drop);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog_address_.has_value(); }, 3000));
    EXPECT_EQ(dialog_address_, QStringLiteral("https://cdn.example.com/show/index.m3u8"));

    QMimeData prose;
    prose.setText(QStringLiteral("hello"));
    QDragEnterEvent refused(at, Qt::CopyAction, &prose, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(WaysInTest, DeleteRemovesOnlyAFinishedTask)
{
    const auto running = add_idle_task("running");
    drive(running, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });
    window_->select_task(running);
    window_->remove_current_finished_task();
    EXPECT_NE(window_->item_for(running), nullptr);

    const auto failed = add_idle_task("failed");
    drive(failed, [](TaskInfo& t) { t.status = TaskStatus::FAILED; });
    window_->select_task(failed);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_->task_list(), Qt::Key_Delete);
    EXPECT_EQ(window_->item_for(failed), nullptr);
    EXPECT_FALSE(manager_->get_task(failed).has_value());
}

TEST_F(WaysInTest, AFailedTaskOffersToRemoveAndCopyRatherThanCancel)
{
    const auto failed = add_idle_task("failed");
    drive(failed, [](TaskInfo& t) {
        t.status = TaskStatus::FAILED;
        t.error_message = "HTTP 404";
    });
    choose_in_next_menu(tr_key("copy_address"));
    open_menu_for(failed);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(DEAD_URL));
    choose_in_next_menu(tr_key("copy_error"));
    open_menu_for(failed);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("HTTP 404"));
    choose_in_next_menu(tr_key("remove_from_list"));
    open_menu_for(failed);
    EXPECT_EQ(window_->item_for(failed), nullptr);
    EXPECT_FALSE(manager_->get_task(failed).has_value());
}

TEST_F(WaysInTest, TheEmptyListShowsHowToStart)
{
    EXPECT_FALSE(window_->empty_hint()->isHidden());
    EXPECT_EQ(window_->empty_hint()->text(), tr_key("empty_list_hint"));
    const auto task = add_idle_task("one");
    EXPECT_TRUE(window_->empty_hint()->isHidden());
    ASSERT_TRUE(manager_->delete_task(task));
    window_->_remove_task_from_list(task);
    EXPECT_FALSE(window_->empty_hint()->isHidden());
}

TEST_F(WaysInTest, AnAddressWithoutANameIsSavedUnderTheAddresssName)
{
    window_->on_task_created(QStringLiteral("http://127.0.0.1:9/courses/lecture-01/index.m3u8"), QString(), QString(),
                             QString());
    ASSERT_TRUE(window_->current_task_name.has_value());
    EXPECT_EQ(manager_->get_task(*window_->current_task_name)->save_filename, "lecture-01");

    window_->on_task_created(QStringLiteral("http://127.0.0.1:9/index.m3u8"), QStringLiteral("  "), QString(),
                             QString(), TaskOptions{std::chrono::seconds(5400)});
    const auto task = manager_->get_task(*window_->current_task_name);
    EXPECT_EQ(task->save_filename, task->task_name) << "nothing to go by: the task's id";
    EXPECT_EQ(task->duration_limit, std::chrono::seconds(5400));
}

TEST(WindowFrame, BodySizeAndPlacementOnSmallScreens)
{
    EXPECT_EQ(fit_body({1000, 760}, {760, 520}, {1860, 1020}), QSize(1000, 760));
    EXPECT_EQ(fit_body({1000, 760}, {760, 520}, {1306, 708}), QSize(1000, 708));
    EXPECT_EQ(fit_body({1000, 760}, {760, 520}, {700, 400}), QSize(760, 520));
    // 1366 x 768 with a 26 px panel at the top: the title bar stays on screen.
    EXPECT_EQ(centred_inside({1060, 820}, QRect(0, 26, 1366, 742)), QPoint(153, 26));
    EXPECT_EQ(centred_inside({1060, 700}, QRect(0, 0, 1920, 1080)), QPoint(430, 190));
    EXPECT_EQ(shadow_room(QMargins(30, 20, 30, 40), true), QMargins(30, 20, 30, 40));
    EXPECT_EQ(shadow_room(QMargins(30, 20, 30, 40), false), QMargins());
}

TEST(WindowFrame, OnlyX11WithoutACompositorLacksTranslucency)
{
    EXPECT_TRUE(translucency_blends(OsKind::Windows, QStringLiteral("windows"), std::nullopt));
    EXPECT_TRUE(translucency_blends(OsKind::MacOS, QStringLiteral("cocoa"), std::nullopt));
    EXPECT_TRUE(translucency_blends(OsKind::Other, QStringLiteral("wayland"), false));
    EXPECT_TRUE(translucency_blends(OsKind::Other, QStringLiteral("offscreen"), std::nullopt));
    EXPECT_TRUE(translucency_blends(OsKind::Other, QStringLiteral("xcb"), true));
    EXPECT_TRUE(translucency_blends(OsKind::Other, QStringLiteral("xcb"), std::nullopt));
    EXPECT_FALSE(translucency_blends(OsKind::Other, QStringLiteral("xcb"), false));

    QWidget opaque;
    opaque.resize(200, 100);
    make_rounded_window(&opaque, false, 12);
    opaque.show();
    EXPECT_FALSE(opaque.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(opaque.mask().contains(QPoint(0, 0))) << "the corner is cut off";
    EXPECT_TRUE(opaque.mask().contains(QPoint(100, 50)));
    opaque.resize(300, 100);
    QApplication::processEvents();
    EXPECT_TRUE(opaque.mask().contains(QPoint(290, 50))) << "the outline follows the size";
}

TEST_F(WaysInTest, OnA1366By768ScreenTheWindowFitsAndKeepsItsProportions)
{
    const QRect available(0, 26, 1366, 742);
    window_->fit_to_screen(available);
    EXPECT_LE(window_->height(), available.height());
    EXPECT_EQ(window_->body_size(),
              QSize(1000, 742 - window_->shadow_margins().top() - window_->shadow_margins().bottom()));
    const QWidget* left = window_->findChild<QWidget*>(QStringLiteral("leftPanel"));
    const QWidget* right = window_->findChild<QWidget*>(QStringLiteral("rightPanel"));
    EXPECT_EQ(left->width(), 400);
    EXPECT_EQ(right->width(), 540);

    window_->fit_to_screen(QRect(0, 0, 900, 640)); // narrower than the body: both panels give way
    EXPECT_EQ(window_->body_size().width(), 840);
    EXPECT_NEAR(double(left->width()) / right->width(), 400.0 / 540.0, 0.01);
}

} // namespace
} // namespace larkspan::test
