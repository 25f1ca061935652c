#include "main_window_fixture.h"

#include "config/config_manager.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"
#include "ui/elided_label.h"
#include "ui/task_card.h"
#include "ui/task_detail_view.h"
#include "ui/task_texts.h"
#include "ui/task_update_signal.h"
#include "utils/helper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace larkspan::test {
namespace {

namespace fs = std::filesystem;

template <class W>
W* named(QWidget* root, const char* name)
{
    W* widget = root->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// The third line names the file written once there is one.
QString header(const TaskInfo& task, const QString& file_name = QString())
{
    const QString file = file_name.isEmpty() ? QString::fromStdString(task.save_filename) + ".mp4" : file_name;
    return QString::fromStdString(i18n()("parsing_m3u8", {{"task_name", task.task_name}})) + "\n" +
           tr_key("m3u8_address") + tr_key("label_separator") + QString::fromStdString(task.m3u8_url) + "\n" +
           tr_key("save_filename") + tr_key("label_separator") + file + "\n";
}

TEST_F(MainWindowTest, WidgetTreeNamesSizesAndLook)
{
    MainWindow& w = *window_;
    // A 1000 x 760 body, with a transparent margin that holds its whole shadow
    // (blur 30 on every side, 10 down).
    EXPECT_EQ(w.centralWidget()->size(), QSize(1000, 760));
    EXPECT_TRUE(w.rect().contains(w.centralWidget()->geometry().adjusted(-30, -30 + 10, 30, 30 + 10)));
    EXPECT_EQ(w.size(), QSize(1000, 760).grownBy(MainWindow::SHADOW_MARGINS));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(w.windowTitle(), tr_key("app_title"));
    EXPECT_FALSE(w.styleSheet().contains("__UI_FONT_FAMILY__"));
    EXPECT_TRUE(w.styleSheet().contains("QPlainTextEdit#taskDetail"));

    QWidget* central = w.centralWidget();
    EXPECT_EQ(central->objectName(), "centralWidget");
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(central->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->blurRadius(), 30);

    EXPECT_EQ(named<QFrame>(&w, "windowTitleBar")->height(), 62);
    EXPECT_EQ(named<QLabel>(&w, "windowTitleIcon")->size(), QSize(58, 58));
    EXPECT_FALSE(named<QLabel>(&w, "windowTitleIcon")->pixmap().isNull());
    EXPECT_EQ(named<QLabel>(&w, "windowTitleLabel")->text(), "Larkspan");
    EXPECT_EQ(named<QPushButton>(&w, "windowMinButton")->size(), QSize(24, 24));
    EXPECT_EQ(named<QPushButton>(&w, "windowCloseButton")->iconSize(), QSize(18, 18));
    EXPECT_EQ(named<QFrame>(&w, "topBar")->height(), 82);
    auto* new_download = named<QPushButton>(&w, "newDownloadButton");
    EXPECT_EQ(new_download->size(), QSize(168, 52));
    EXPECT_EQ(new_download->text(), tr_key("new_download"));
    const auto icon_buttons = w.findChildren<QPushButton*>("iconButton");
    ASSERT_EQ(icon_buttons.size(), 2);
    for (auto* button : icon_buttons) {
        EXPECT_EQ(button->size(), QSize(52, 52));
        EXPECT_EQ(button->iconSize(), QSize(19, 19));
        EXPECT_TRUE(button->text().isEmpty());
    }
    auto* logo = named<QLabel>(&w, "logoLabel");
    EXPECT_EQ(logo->parentWidget(), central);
    EXPECT_EQ(logo->geometry(), QRect(0, 62, 270, 100));
    EXPECT_TRUE(logo->testAttribute(Qt::WA_TransparentForMouseEvents));
    QWidget* topmost = nullptr; // raised above its siblings: the last child widget
    for (QObject* child : central->children()) {
        if (child->isWidgetType()) {
            topmost = static_cast<QWidget*>(child);
        }
    }
    EXPECT_EQ(topmost, logo);

    EXPECT_EQ(named<QWidget>(&w, "leftPanel")->width(), 400);
    EXPECT_EQ(named<QFrame>(&w, "rightPanel")->width(), 540);
    auto* list = named<QListWidget>(&w, "taskList");
    EXPECT_EQ(list->spacing(), 8);
    EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(list->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_TRUE(named<QPlainTextEdit>(&w, "taskDetail")->isReadOnly());
    EXPECT_EQ(named<QFrame>(&w, "bottomBar")->height(), 34);
    EXPECT_EQ(w.findChildren<QLabel*>("statusLabel").size(), 4); // speed, separator, limit, free space
    EXPECT_TRUE(w.free_space_label()->text().startsWith(tr_key("free_space") + tr_key("label_separator")));
    EXPECT_TRUE(w.speed_label()->text().isEmpty());
    EXPECT_TRUE(w.update_timer()->isActive());
    EXPECT_EQ(w.update_timer()->interval(), 1000);
}

TEST_F(MainWindowTest, TickStartsNothingWhileTheLimitIsReached)
{
    config_manager().set("concurrent_tasks", 1);
    const auto busy = add_idle_task("busy");
    const auto first = add_idle_task("first");
    const auto second = add_idle_task("second");
    drive(busy, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });

    window_->update_task_display();
    EXPECT_FALSE(manager_->side_entries(first).thread);
    EXPECT_EQ(manager_->get_task(first)->status, TaskStatus::WAITING);

    // Merging does not count: the next tick starts the oldest waiting task only.
    drive(busy, [](TaskInfo& t) { t.status = TaskStatus::MERGING; });
    window_->update_task_display();
    EXPECT_TRUE(wait_until([&] { return manager_->get_task(first)->status != TaskStatus::WAITING; }));
    EXPECT_EQ(manager_->get_task(second)->status, TaskStatus::WAITING);
    EXPECT_FALSE(manager_->side_entries(second).thread);
}

TEST_F(MainWindowTest, TickStartsTheOldestWaitingTasksUpToTheLimit)
{
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back(add_idle_task("t" + std::to_string(i)));
    }
    window_->update_task_display();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(wait_until([&] { return manager_->get_task(names[i])->status != TaskStatus::WAITING; })) << i;
    }
    for (int i = 3; i < 5; ++i) {
        EXPECT_EQ(manager_->get_task(names[i])->status, TaskStatus::WAITING) << i;
        EXPECT_FALSE(manager_->side_entries(names[i]).thread) << i;
    }
}

TEST_F(MainWindowTest, SpeedLabelShowsTheSumOfDownloadingTasks)
{
    const auto a = add_idle_task("a");
    const auto b = add_idle_task("b");
    drive(a, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });
    drive(b, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });
    window_->update_task_display();
    EXPECT_TRUE(window_->speed_label()->text().isEmpty()); // both at 0

    drive(a, [](TaskInfo& t) { t.speed = 512; });
    drive(b, [](TaskInfo& t) { t.speed = 1048576; });
    window_->update_task_display();
    EXPECT_EQ(window_->speed_label()->text(), tr_key("download_speed") + tr_key("label_separator") + "1.0 MB/s");

    drive(b, [](TaskInfo& t) { t.status = TaskStatus::MERGING; });
    drive(a, [](TaskInfo& t) { t.status = TaskStatus::FAILED; });
    window_->update_task_display();
    EXPECT_TRUE(window_->speed_label()->text().isEmpty());
}

TEST_F(MainWindowTest, StatusBarShowsTheSpeedLimitWhileOneIsSet)
{
    const std::pair<int, QString> cases[] = {
        {2048, "2 MB/s"}, {512, "512 KB/s"}, {1536, "1536 KB/s"}, {0, ""}, {-4, ""}};
    for (const auto& [kbps, shown] : cases) {
        SCOPED_TRACE(kbps);
        config_manager().set("speed_limit_kbps", kbps);
        window_->update_task_display();
        QLabel* label = window_->speed_limit_label();
        if (shown.isEmpty()) {
            EXPECT_TRUE(label->isHidden());
        } else {
            EXPECT_FALSE(label->isHidden());
            EXPECT_EQ(label->text(), tr_key("speed_limit_status") + tr_key("label_separator") + shown);
        }
    }
}

// "Speed: 31.7 KB/s · Limit: 200 KB/s", and the speed is the cards' at the
// same moment, also between two ticks.
TEST_F(MainWindowTest, StatusBarSeparatesSpeedAndLimitAndSumsTheCards)
{
    config_manager().set("speed_limit_kbps", 200);
    const auto a = add_idle_task("a");
    drive(a, [](TaskInfo& t) {
        t.status = TaskStatus::DOWNLOADING;
        t.speed = 32'461;
    });
    window_->update_task_display();
    EXPECT_EQ(window_->speed_label()->text(), tr_key("download_speed") + tr_key("label_separator") + "31.7 KB/s");
    EXPECT_FALSE(window_->status_separator()->isHidden());
    EXPECT_EQ(window_->status_separator()->text(), QStringLiteral("\u00B7"));
    EXPECT_EQ(window_->speed_limit_label()->text(),
              tr_key("speed_limit_status") + tr_key("label_separator") + "200 KB/s");

    drive(a, [](TaskInfo& t) { t.speed = 2'097'152; }); // an update, no tick
    ASSERT_TRUE(wait_until([&] { return window_->card_for(a)->task_info().speed == 2'097'152; }));
    EXPECT_TRUE(window_->card_for(a)->status_label->text().endsWith(QStringLiteral("2.0 MB/s")));
    EXPECT_EQ(window_->speed_label()->text(), tr_key("download_speed") + tr_key("label_separator") + "2.0 MB/s");

    drive(a, [](TaskInfo& t) { t.status = TaskStatus::MERGING; });
    window_->update_task_display();
    EXPECT_TRUE(window_->status_separator()->isHidden()) << "no speed, nothing to separate";
    config_manager().set("speed_limit_kbps", 0);
}

// Each waiting card says its place, in the order the tick starts them.
TEST_F(MainWindowTest, WaitingCardsSayTheirPlaceInTheQueue)
{
    window_->update_timer()->stop(); // no tick starts them meanwhile
    const auto first = add_idle_task("first");
    const auto second = add_idle_task("second");
    const auto third = add_idle_task("third");
    window_->update_task_list_display();
    EXPECT_EQ(window_->card_for(first)->status_label->text(), tr_key("waiting") + " · " + queue_place_text(1));
    EXPECT_EQ(window_->card_for(second)->status_label->text(), tr_key("waiting") + " · " + queue_place_text(2));
    EXPECT_EQ(window_->card_for(third)->status_label->text(), tr_key("waiting") + " · " + queue_place_text(3));

    drive(first, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });
    window_->update_task_list_display();
    EXPECT_EQ(window_->card_for(second)->status_label->text(), tr_key("waiting") + " · " + queue_place_text(1));
    drive(third, [](TaskInfo& t) { t.progress = 0.0; }); // an update of its own keeps the place
    QApplication::processEvents();
    EXPECT_EQ(window_->card_for(third)->status_label->text(), tr_key("waiting") + " · " + queue_place_text(2));
}

TEST_F(MainWindowTest, ClosingAsksOnlyWhileTasksParseOrDownload)
{
    const auto merging = add_idle_task("merging");
    drive(merging, [](TaskInfo& t) { t.status = TaskStatus::MERGING; });
    add_idle_task("waiting");
    EXPECT_TRUE(window_->close());
    EXPECT_FALSE(window_->update_timer()->isActive());
    EXPECT_EQ(manager_->get_task(merging)->status, TaskStatus::MERGING);
}

TEST_F(MainWindowTest, ClosingWithADownloadRefusedOrConfirmed)
{
    const auto running = add_idle_task("running");
    const auto waiting = add_idle_task("waiting");
    drive(running, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });

    answer_boxes({tr_key("keep_running")});
    EXPECT_FALSE(window_->close());
    ASSERT_EQ(box_texts_.size(), 1u);
    EXPECT_EQ(box_texts_[0], tr_key("confirm_exit"));
    auto buttons = box_buttons_[0];
    std::sort(buttons.begin(), buttons.end());
    auto expected = std::vector<QString>{tr_key("pause_and_quit"), tr_key("cancel_and_quit"), tr_key("keep_running")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(buttons, expected);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(window_->update_timer()->isActive());
    EXPECT_EQ(manager_->get_task(running)->status, TaskStatus::DOWNLOADING);

    answer_next_box(QString()); // closed without an answer counts as keep running
    EXPECT_FALSE(window_->close());
    EXPECT_EQ(manager_->get_task(running)->status, TaskStatus::DOWNLOADING);

    answer_boxes({tr_key("cancel_and_quit")});
    EXPECT_TRUE(window_->close());
    const auto cancelled = manager_->get_task(running);
    EXPECT_TRUE(!cancelled || cancelled->status == TaskStatus::CANCELLED);
    EXPECT_EQ(manager_->get_task(waiting)->status, TaskStatus::WAITING) << "kept for the next start";
    EXPECT_NE(window_->item_for(running), nullptr); // items stay while the window closes
}

TEST_F(MainWindowTest, OpenFolderRecreatesTheDeletedFolder)
{
    const fs::path dir = downloads_.path() / "gone" / "deeper";
    config_manager().set("download_dir", path_to_utf8(dir));
    window_->on_open_folder();
    EXPECT_TRUE(fs::is_directory(dir));
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_EQ(launched_[0], choose_opener(current_os(), QString::fromStdString(path_to_utf8(dir)), false));
}

TEST_F(MainWindowTest, OpenerFailureShowsTheWarning)
{
    window_->opener_launcher = [](const OpenerCommand&, const OpenFailureHandler& fail) { fail("boom"); };
    answer_next_box(QString());
    EXPECT_FALSE(window_->_open_path_in_file_manager(downloads_.path()));
    EXPECT_EQ(last_box_text_, QString::fromStdString(i18n()("open_failed", {{"error", "boom"}})));
}

void send_mouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
{
    const QPointF global = target->mapToGlobal(QPointF(local));
    QMouseEvent event(type, QPointF(local), global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_F(MainWindowTest, DraggingByTheTitleMovesTheWindow)
{
    MainWindow& w = *window_;
    auto* title = w.findChild<QLabel*>("windowTitleLabel");
    const QPoint start = w.pos();
    // The label ignores the press, which reaches the window.
    const QPoint in_window = title->mapTo(&w, QPoint(5, 5));
    send_mouse(&w, QEvent::MouseButtonPress, in_window, Qt::LeftButton);
    ASSERT_TRUE(w._drag_offset.has_value());
    send_mouse(&w, QEvent::MouseMove, in_window + QPoint(40, 25), Qt::LeftButton);
    EXPECT_EQ(w.pos(), start + QPoint(40, 25));
    send_mouse(&w, QEvent::MouseButtonRelease, in_window + QPoint(40, 25), Qt::NoButton);
    EXPECT_FALSE(w._drag_offset.has_value());

    // A press below the title bar starts nothing.
    send_mouse(&w, QEvent::MouseButtonPress, QPoint(500, 700), Qt::LeftButton);
    EXPECT_FALSE(w._drag_offset.has_value());
    send_mouse(&w, QEvent::MouseButtonRelease, QPoint(500, 700), Qt::NoButton);

    // The minimise button takes its own press.
    auto* minimise = w.findChild<QPushButton*>("windowMinButton");
    send_mouse(minimise, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    EXPECT_FALSE(w._drag_offset.has_value());
    send_mouse(minimise, QEvent::MouseButtonRelease, QPoint(30, 30), Qt::NoButton);
}

TEST_F(MainWindowTest, FirstTaskIsSelectedAndANewOneTakesItsPlace)
{
    const auto first = add_idle_task("first");
    EXPECT_EQ(window_->current_task_name, first);
    const auto first_task = *manager_->get_task(first);
    EXPECT_EQ(window_->task_detail()->toPlainText(), header(first_task)); // WAITING: the header alone
    EXPECT_TRUE(window_->card_for(first)->is_selected());
    EXPECT_EQ(window_->task_list()->item(0)->data(Qt::UserRole).toString().toStdString(), first);

    // Created through the dialog's slot: it starts, fails against the dead
    // address on its worker, and the update arrives queued.
    window_->on_task_created(DEAD_URL, "  second  ", QString(), QString());
    ASSERT_EQ(window_->task_list()->count(), 2);
    const std::string second = window_->task_list()->item(1)->data(Qt::UserRole).toString().toStdString();
    EXPECT_EQ(window_->current_task_name, second);
    EXPECT_FALSE(window_->card_for(first)->is_selected());
    EXPECT_TRUE(window_->card_for(second)->is_selected());
    ASSERT_TRUE(wait_until([&] { return window_->card_for(second)->task_info().status == TaskStatus::FAILED; }));
    EXPECT_TRUE(window_->task_detail()->toPlainText().contains(tr_key("download_failed")));

    // Card widths follow the list.
    const int card_width = window_->task_list()->viewport()->width() - MainWindow::_TASK_CARD_RIGHT_GAP;
    EXPECT_EQ(window_->card_for(first)->width(), card_width);
    EXPECT_EQ(window_->task_list()->item(0)->sizeHint().width(), card_width);

    // A click selects.
    window_->on_task_selected(window_->item_for(first));
    EXPECT_EQ(window_->current_task_name, first);
}

TEST_F(MainWindowTest, AnAddressWithoutSchemeIsCreatedWithHttp)
{
    // Without it the segment addresses of the playlist resolve to nothing.
    window_->on_task_created(QStringLiteral("127.0.0.1:9/stream.m3u8"), "clip", QString(), QString());
    ASSERT_EQ(window_->task_list()->count(), 1);
    const std::string name = window_->task_list()->item(0)->data(Qt::UserRole).toString().toStdString();
    EXPECT_EQ(manager_->get_task(name)->m3u8_url, DEAD_URL);
    ASSERT_TRUE(wait_until([&] { return is_finished_status(manager_->get_task(name)->status); }));
}

TEST_F(MainWindowTest, RemovingTheOnlyTaskEmptiesThePane)
{
    const auto only = add_idle_task("only");
    ASSERT_FALSE(window_->task_detail()->toPlainText().isEmpty());
    window_->_remove_task_from_list(only);
    EXPECT_EQ(window_->task_list()->count(), 0);
    EXPECT_FALSE(window_->current_task_name.has_value());
    EXPECT_TRUE(window_->task_detail()->toPlainText().isEmpty());
}

TEST_F(MainWindowTest, RemovingTheCurrentTaskShowsAnother)
{
    const auto a = add_idle_task("a");
    const auto b = add_idle_task("b");
    window_->select_task(b);
    window_->_remove_task_from_list(b);
    EXPECT_EQ(window_->current_task_name, a);
    EXPECT_TRUE(window_->card_for(a)->is_selected());
    EXPECT_EQ(window_->task_detail()->toPlainText(), header(*manager_->get_task(a)));
}

TEST(TaskDetailText, FallbackPerStatus)
{
    TaskInfo t;
    t.task_name = "0704_090503_AB12";
    t.m3u8_url = "http://h/x.m3u8";
    t.save_filename = "clip";
    const QString head = header(t);
    auto text_for = [&](TaskStatus status) {
        t.status = status;
        return task_detail_text(t);
    };
    EXPECT_EQ(text_for(TaskStatus::WAITING), head);
    EXPECT_EQ(text_for(TaskStatus::CANCELLED), head);
    EXPECT_EQ(text_for(TaskStatus::PARSING), head + tr_key("parsing_address") + "\n");
    EXPECT_EQ(text_for(TaskStatus::MERGING), head + tr_key("merging_video") + "\n");
    t.segments_downloaded = 3;
    t.total_segments = 10;
    EXPECT_EQ(text_for(TaskStatus::DOWNLOADING), head + tr_key("downloading") + " (3/10)\n");
    t.current_segment_name = "seg3.ts";
    EXPECT_EQ(text_for(TaskStatus::DOWNLOADING), head + tr_key("downloading") + " - seg3.ts (3/10)\n");
    // A kept duplicate was written under a free name: the header and the
    // finished line name that file, the latter with its folder.
    t.output_file = "/d/clip (1).mp4";
    const QString written = header(t, QStringLiteral("clip (1).mp4"));
    EXPECT_EQ(text_for(TaskStatus::COMPLETED),
              written + QString::fromStdString(i18n()("download_finished", {{"filename", "/d/clip (1).mp4"}})) + "\n");
    t.output_file.clear();
    EXPECT_EQ(text_for(TaskStatus::FAILED), head + tr_key("download_failed") + "\n");
    t.error_message = "HTTP 404";
    EXPECT_EQ(text_for(TaskStatus::FAILED), head + tr_key("download_failed") + "\nHTTP 404\n");
    t.detail_lines.append("line one");
    t.detail_lines.append("line two");
    EXPECT_EQ(text_for(TaskStatus::FAILED), head + "line one\nline two\n");
}

TEST(TaskDetailView, GrowingLogMatchesAFullRewrite)
{
    QPlainTextEdit edit;
    TaskDetailView view(&edit);
    TaskInfo t;
    t.task_name = "0704_090503_AB12";
    t.save_filename = "clip";
    t.status = TaskStatus::PARSING;
    view.show(t);
    EXPECT_EQ(edit.toPlainText(), task_detail_text(t));
    t.detail_lines.append("parsing");
    view.show(t);
    for (int i = 1; i <= 50; ++i) {
        t.detail_lines.append("segment " + std::to_string(i));
        if (i % 10 == 0) {
            view.show(t);
            EXPECT_EQ(edit.toPlainText(), task_detail_text(t)) << i;
        }
    }
    t.detail_lines.append("merging .");
    view.show(t);
    t.detail_lines.append("merging ...", true); // overwrite mode replaces the last line
    view.show(t);
    EXPECT_EQ(edit.toPlainText(), task_detail_text(t));
    EXPECT_TRUE(edit.textCursor().atEnd());

    TaskInfo other = t;
    other.task_name = "0704_090503_ZZ99";
    other.detail_lines = DetailLines{"x"};
    view.show(other);
    EXPECT_EQ(edit.toPlainText(), task_detail_text(other));
}

// A long log shows at its newest line when written whole and, as in a
// terminal, keeps following its end only while it is scrolled to the end.
TEST(TaskDetailView, FollowsTheEndOnlyWhileScrolledToIt)
{
    QPlainTextEdit edit;
    edit.resize(300, 200);
    edit.show();
    TaskDetailView view(&edit);
    TaskInfo t;
    t.task_name = "0704_090503_AB12";
    t.save_filename = "clip";
    t.status = TaskStatus::DOWNLOADING;
    for (int i = 1; i <= 3000; ++i) {
        t.detail_lines.append("segment " + std::to_string(i));
    }
    QScrollBar* bar = edit.verticalScrollBar();
    const auto at_end = [&] {
        QApplication::processEvents();
        return bar->maximum() > 0 && bar->value() == bar->maximum();
    };
    view.show(t);
    EXPECT_EQ(edit.toPlainText(), task_detail_text(t));
    EXPECT_TRUE(at_end());

    t.detail_lines.append("segment 3001");
    view.show(t);
    EXPECT_TRUE(at_end()) << "at the end, it follows";

    bar->setValue(100);
    t.detail_lines.append("segment 3002");
    view.show(t);
    EXPECT_EQ(edit.toPlainText(), task_detail_text(t));
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 100) << "a reader further up stays where he reads";

    bar->setValue(bar->maximum());
    t.detail_lines.append("segment 3003");
    view.show(t);
    EXPECT_TRUE(at_end()) << "back at the end, it follows again";

    TaskInfo other = t;
    other.task_name = "0704_090503_ZZ99";
    bar->setValue(0);
    view.show(other);
    EXPECT_TRUE(at_end()) << "another task is shown from its newest line";
}

// A line replaced in place (a segment's retry line) is redone where it is.
TEST(TaskDetailView, ShowsLinesReplacedInPlace)
{
    QPlainTextEdit edit;
    TaskDetailView view(&edit);
    TaskInfo t;
    t.task_name = "0704_090503_AB12";
    t.save_filename = "clip";
    t.detail_lines = DetailLines{"start", "retry seg_4 attempt 1", "done seg_1"};
    view.show(t);
    t.detail_lines.append("done seg_2");
    t.detail_lines.replace(1, "retry seg_4 attempt 2");
    view.show(t);
    EXPECT_EQ(edit.toPlainText(), task_detail_text(t));
    t.detail_lines.replace(1, "retry seg_4 attempt 3");
    t.detail_lines.replace(3, "done seg_2 again");
    view.show(t);
    EXPECT_EQ(edit.toPlainText(), task_detail_text(t));
    EXPECT_EQ(t.detail_lines.to_vector(),
              (std::vector<std::string>{"start", "retry seg_4 attempt 3", "done seg_1", "done seg_2 again"}));
}

TEST_F(MainWindowTest, UpdatesRedrawTheCardAndThePaneOfTheCurrentTask)
{
    const auto shown = add_idle_task("shown");
    const auto other = add_idle_task("other");
    drive(other, [](TaskInfo& t) {
        t.status = TaskStatus::DOWNLOADING;
        t.progress = 50;
    });
    EXPECT_EQ(window_->card_for(other)->percent_label->text(), "50%");
    EXPECT_EQ(window_->current_task_name, shown);
    EXPECT_EQ(window_->task_detail()->toPlainText(), header(*manager_->get_task(shown)));

    drive(shown, [&](TaskInfo& t) {
        t.status = TaskStatus::PARSING;
        t.detail_lines.append("first line");
    });
    EXPECT_EQ(window_->task_detail()->toPlainText(), header(*manager_->get_task(shown)) + "first line\n");
}

TEST_F(MainWindowTest, UpdatesFromAnotherThreadArriveQueuedAndCoalesced)
{
    const auto name = add_idle_task("busy");
    int delivered = 0;
    QObject::connect(window_->task_update_signal(), &TaskUpdateSignal::task_updated, window_.get(),
                     [&](const TaskInfo&) { ++delivered; });
    std::thread worker([&] {
        for (int i = 1; i <= 200; ++i) {
            manager_->_report_segment_progress(name, i, 200, "http://h/seg" + std::to_string(i) + ".ts");
        }
    });
    worker.join();
    EXPECT_EQ(delivered, 0); // nothing runs on the GUI thread until its event loop turns
    ASSERT_TRUE(wait_until([&] { return window_->card_for(name)->percent_label->text() == "98%"; }));
    EXPECT_LT(delivered, 200);
    EXPECT_EQ(window_->task_detail()->toPlainText(), task_detail_text(*manager_->get_task(name)));
}

std::vector<std::pair<QString, bool>> entries(std::initializer_list<std::pair<const char*, bool>> keys)
{
    std::vector<std::pair<QString, bool>> out;
    for (const auto& [key, enabled] : keys) {
        out.emplace_back(tr_key(key), enabled);
    }
    return out;
}

TEST_F(MainWindowTest, MenuEntriesPerStatus)
{
    const auto task = add_idle_task("menu");
    const fs::path temp = downloads_.path() / "Larkspan_TMPDIR_x";
    const fs::path video = downloads_.path() / "menu.mp4";
    write_file(video, "mp4");
    struct Case {
        const char* state;
        std::function<void(TaskInfo&)> change;
        std::vector<std::pair<QString, bool>> expected;
    };
    const Case cases[] = {
        {"waiting", [](TaskInfo&) {}, entries({{"pause", true}, {"cancel_download", true}})},
        {"downloading", [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; },
         entries({{"pause", true}, {"cancel_download", true}, {"redownload", true}, {"open_temp_folder", false}})},
        {"parsing",
         [&](TaskInfo& t) {
             t.status = TaskStatus::PARSING;
             t.temp_dir = temp;
             fs::create_directories(temp);
         },
         entries({{"pause", true}, {"cancel_download", true}, {"redownload", true}, {"open_temp_folder", true}})},
        {"paused", [&](TaskInfo& t) { t.status = TaskStatus::PAUSED; },
         entries({{"resume", true}, {"cancel_download", true}, {"open_temp_folder", true}})},
        {"merging",
         [&](TaskInfo& t) {
             t.status = TaskStatus::MERGING;
             fs::remove_all(temp);
         },
         entries({{"cancel_download", true}, {"redownload", true}, {"open_temp_folder", false}})},
        {"live",
         [](TaskInfo& t) {
             t.status = TaskStatus::DOWNLOADING;
             t.live = true;
         },
         entries(
             {{"stop_recording", true}, {"cancel_download", true}, {"redownload", true}, {"open_temp_folder", false}})},
        {"completed",
         [&](TaskInfo& t) {
             t.live = false;
             t.status = TaskStatus::COMPLETED;
             t.output_file = video;
         },
         entries({{"play", true}, {"redownload", true}, {"open_containing_folder", true}, {"remove_from_list", true}})},
        {"completed, file missing", [&](TaskInfo& t) { t.output_file = downloads_.path() / "moved.mp4"; },
         entries(
             {{"play", false}, {"redownload", true}, {"open_containing_folder", false}, {"remove_from_list", true}})},
        {"failed", [](TaskInfo& t) { t.status = TaskStatus::FAILED; },
         entries({{"redownload", true}, {"remove_from_list", true}, {"copy_address", true}, {"copy_error", false}})},
        {"cancelled", [](TaskInfo& t) { t.status = TaskStatus::CANCELLED; },
         entries({{"redownload", true}, {"remove_from_list", true}, {"copy_address", true}})},
        {"interrupted recording",
         [](TaskInfo& t) {
             t.status = TaskStatus::FAILED;
             t.live = true;
             t.error_message = "Recording interrupted";
         },
         entries({{"continue_recording", true},
                  {"redownload", true},
                  {"remove_from_list", true},
                  {"copy_address", true},
                  {"copy_error", true}})},
    };
    for (const auto& c : cases) {
        drive(task, c.change);
        choose_in_next_menu(QString()); // closed without a choice
        open_menu_for(task);
        EXPECT_EQ(last_menu_, c.expected) << c.state;
        ASSERT_TRUE(manager_->get_task(task).has_value());
        EXPECT_EQ(window_->task_list()->count(), 1);
    }
}

TEST_F(MainWindowTest, RightClickBelowTheCardsOpensNoMenu)
{
    add_idle_task("one");
    choose_in_next_menu(QString());
    window_->on_task_context_menu(QPoint(50, window_->task_list()->viewport()->height() - 5));
    QApplication::processEvents();
    EXPECT_FALSE(menu_seen_);
}

TEST_F(MainWindowTest, CancelAsksAndRemovesOnlyWhenConfirmed)
{
    const auto task = add_idle_task("waiting");
    answer_next_box(tr_key("keep_downloading"));
    choose_in_next_menu(tr_key("cancel_download"));
    open_menu_for(task);
    EXPECT_EQ(last_box_text_, tr_key("confirm_cancel"));
    EXPECT_TRUE(manager_->get_task(task).has_value());
    EXPECT_EQ(window_->task_list()->count(), 1);

    answer_next_box(tr_key("cancel_download"));
    choose_in_next_menu(tr_key("cancel_download"));
    open_menu_for(task);
    EXPECT_FALSE(manager_->get_task(task).has_value());
    EXPECT_EQ(window_->task_list()->count(), 0);
    EXPECT_TRUE(window_->task_detail()->toPlainText().isEmpty());
}

class CompletedTaskTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        name_ = add_idle_task("video");
        output_ = downloads_.path() / "video.mp4";
        write_file(output_, "mp4");
        drive(name_, [&](TaskInfo& t) {
            t.status = TaskStatus::COMPLETED;
            t.progress = 100;
            t.output_file = output_;
        });
    }
    std::string new_task() const { return window_->task_list()->item(0)->data(Qt::UserRole).toString().toStdString(); }
    std::string name_;
    fs::path output_;
};

TEST_F(CompletedTaskTest, RedownloadKeepingTheOldVideo)
{
    answer_next_box(tr_key("keep_old_video"));
    choose_in_next_menu(tr_key("redownload"));
    open_menu_for(name_);
    EXPECT_EQ(last_box_text_, tr_key("keep_or_delete"));
    EXPECT_TRUE(fs::exists(output_));
    EXPECT_FALSE(manager_->get_task(name_).has_value());
    ASSERT_EQ(window_->task_list()->count(), 1);
    const std::string fresh = new_task();
    EXPECT_NE(fresh, name_);
    EXPECT_EQ(window_->current_task_name, fresh);
    const auto task = manager_->get_task(fresh);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->save_filename, "video");
    EXPECT_EQ(task->m3u8_url, DEAD_URL);
}

TEST_F(CompletedTaskTest, RedownloadDeletingTheOldVideo)
{
    answer_next_box(tr_key("delete_old_video"));
    choose_in_next_menu(tr_key("redownload"));
    open_menu_for(name_);
    EXPECT_FALSE(fs::exists(output_));
    EXPECT_EQ(window_->current_task_name, new_task());
    EXPECT_NE(new_task(), name_);
}

// Escape (the box's escape answer, "Don't download again") backs out:
// nothing is downloaded, deleted or removed.
TEST_F(CompletedTaskTest, EscapeOnRedownloadDownloadsNothing)
{
    QStringList answers;
    auto* poll = polls_.emplace_back(std::make_unique<QTimer>()).get();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &answers] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        poll->stop();
        for (QAbstractButton* button : box->buttons()) {
            answers << button->text();
        }
        answers << (box->escapeButton() ? box->escapeButton()->text() : QString());
        QTest::keyClick(box, Qt::Key_Escape);
    });
    poll->start(5);
    choose_in_next_menu(tr_key("redownload"));
    open_menu_for(name_);
    EXPECT_TRUE(answers.contains(tr_key("dont_redownload")));
    EXPECT_EQ(answers.value(answers.size() - 1), tr_key("dont_redownload")) << "Escape's answer";
    EXPECT_TRUE(fs::exists(output_));
    const auto task = manager_->get_task(name_);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->status, TaskStatus::COMPLETED);
    ASSERT_EQ(window_->task_list()->count(), 1);
    EXPECT_EQ(new_task(), name_);
}

TEST_F(CompletedTaskTest, RedownloadAfterTheVideoWasRemovedAsksNothing)
{
    fs::remove(output_);
    answer_next_box(QString());
    choose_in_next_menu(tr_key("redownload"));
    open_menu_for(name_);
    EXPECT_TRUE(last_box_text_.isEmpty());
    EXPECT_NE(new_task(), name_);
    EXPECT_FALSE(manager_->get_task(name_).has_value());
}

TEST_F(CompletedTaskTest, RemovingFromTheListKeepsTheVideo)
{
    choose_in_next_menu(tr_key("remove_from_list"));
    open_menu_for(name_);
    EXPECT_TRUE(fs::exists(output_));
    EXPECT_FALSE(manager_->get_task(name_).has_value());
    EXPECT_EQ(window_->task_list()->count(), 0);
}

TEST_F(CompletedTaskTest, PlayAndRevealOpenTheVideoOrFallBack)
{
    choose_in_next_menu(tr_key("play"));
    open_menu_for(name_);
    choose_in_next_menu(tr_key("open_containing_folder"));
    open_menu_for(name_);
    const QString video = QString::fromStdString(path_to_utf8(output_));
    ASSERT_EQ(launched_.size(), 2u);
    EXPECT_EQ(launched_[0], choose_opener(current_os(), video, false));
    EXPECT_EQ(launched_[1], choose_opener(current_os(), video, true));

    // Once the file is gone, both are offered no more (the card says why).
    fs::remove(output_);
    choose_in_next_menu(tr_key("play"));
    open_menu_for(name_);
    EXPECT_EQ(last_menu_[0], std::make_pair(tr_key("play"), false));
    EXPECT_EQ(last_menu_[2], std::make_pair(tr_key("open_containing_folder"), false));
    EXPECT_EQ(launched_.size(), 2u);
    EXPECT_EQ(window_->card_for(name_)->amounts_label->full_text(), tr_key("file_missing"));
}

} // namespace
} // namespace larkspan::test
