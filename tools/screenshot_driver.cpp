// Shows the start-up FFmpeg failure box, then the main window (empty, then
// with a task in every state), each dialog over it, each question and
// warning box, the context menus, a tool tip and the folder chooser, and
// saves what the screen shows as PNGs, named after what they show.
// Run by scripts/screenshots.sh inside an Xvfb session (by default
// 1366 x 768 without a compositing manager, as on a plain X11 desktop).
//   screenshot_driver <output-folder> <zh_CN|en_US>
#include "app/startup_ffmpeg_check.h"
#include "config/config_manager.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "i18n/i18n.h"
#include "i18n/qt_translations.h"
#include "task_manager/download_task_manager.h"
#include "ui/elided_label.h"
#include "ui/folder_chooser.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/new_download_dialog.h"
#include "ui/settings_dialog.h"
#include "ui/task_card.h"
#include "ui/task_update_signal.h"
#include "utils/helper.h"
#include "utils/ui_fonts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace larkspan;

namespace {

// A plain desktop behind the windows.
class Desktop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient fill(0, 0, width(), height());
        fill.setColorAt(0, QColor(0x4a, 0x5d, 0x6e));
        fill.setColorAt(1, QColor(0x2c, 0x39, 0x44));
        painter.fillRect(rect(), fill);
    }
};

std::string line(const std::string& key, const I18nNamedArgs& args = {})
{
    return i18n()(key, args);
}

void settle(int ms = 500)
{
    QTest::qWait(ms);
}

class Shooter {
public:
    Shooter(QString folder, QString language) : folder_(std::move(folder)), language_(std::move(language)) {}

    void save(const QString& name) const
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPixmap shot = screen->grabWindow(0);
        const QString file = folder_ + "/" + name + "_" + language_ + ".png";
        if (!shot.save(file)) {
            std::fprintf(stderr, "could not save %s\n", qPrintable(file));
        }
        std::printf("%s\n", qPrintable(file));
    }

    // The main window's body with a margin for its shadow (1080 x 860 for
    // the full body): the pictures of the package's AppStream data.
    void save_body(const QString& name, const QWidget* window) const
    {
        const QWidget* body = static_cast<const QMainWindow*>(window)->centralWidget();
        const QRect area = QRect(body->mapToGlobal(QPoint(0, 0)), body->size()).adjusted(-40, -40, 40, 60);
        const QPixmap shot =
            QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        shot.save(folder_ + "/" + name + "_" + language_ + ".png");
    }

    // Runs `open_modal` (which shows a modal window or a menu and returns
    // when it closes); while it is up, saves the screen (and the window's
    // body, when given) and closes it.
    void save_modal(const QString& name, const std::function<void()>& open_modal,
                    const QWidget* body_of = nullptr) const
    {
        QTimer::singleShot(700, [this, name, body_of] {
            save(name);
            if (body_of != nullptr) {
                save_body("body_" + name, body_of);
            }
            if (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
            } else if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        });
        open_modal();
        settle(200);
    }

private:
    QString folder_;
    QString language_;
};

class Scene {
public:
    Scene(DownloadTaskManager& manager, MainWindow& window, std::filesystem::path downloads)
        : manager_(manager), window_(window), downloads_(std::move(downloads))
    {
    }

    std::string add(const std::string& save_name, const std::function<void(TaskInfo&)>& change)
    {
        const std::string name =
            manager_.create_task("https://media.example.com/courses/week-03/stream.m3u8", save_name);
        manager_.register_callback(name, window_.task_update_signal()->make_callback());
        window_.add_task_to_list(name);
        manager_.update_task(name, change);
        return name;
    }

    void downloading(TaskInfo& t, int done, int total) const
    {
        t.status = TaskStatus::DOWNLOADING;
        t.temp_dir = downloads_ / ("Larkspan_TMPDIR_" + t.task_name);
        t.total_segments = total;
        t.segments_downloaded = done;
        t.progress = std::min(98.0, 2.0 + 96.0 * done / total);
        t.speed = 3.4 * 1024 * 1024;
        t.bytes_done = static_cast<std::uint64_t>(done) * 1'380'000;
        t.bytes_total_estimate = static_cast<std::uint64_t>(total) * 1'390'000;
        t.detail_lines.append(line("parsing_address"));
        t.detail_lines.append(line("start_downloading_segments"));
        for (int i = std::max(1, done - 30); i <= done; ++i) {
            const std::string seg = "segment_" + std::to_string(i) + ".ts";
            t.detail_lines.append(
                line("downloading_progress", {{"filename", seg}, {"downloaded", i}, {"total", total}}));
            t.current_segment_name = seg;
        }
    }

private:
    DownloadTaskManager& manager_;
    MainWindow& window_;
    std::filesystem::path downloads_;
};

struct Names {
    std::string completed, paused, moved, downloading, retrying, recording, failed;
};

Names fill_list(Scene& scene, const std::filesystem::path& downloads, bool zh)
{
    Names names;
    names.completed = scene.add(zh ? "第三周 讲座 - 分布式系统" : "lecture-01", [&](TaskInfo& t) {
        t.status = TaskStatus::COMPLETED;
        t.progress = 100;
        t.bytes_done = 47'400'000;
        t.output_file = downloads / (t.save_filename + " (1).mp4");
        t.detail_lines.append(line("parsing_address"));
        t.detail_lines.append(line("segments_complete"));
        t.detail_lines.append(line("merging_complete"));
        t.detail_lines.append(line("download_finished", {{"filename", path_to_utf8(t.output_file)}}));
        std::ofstream(t.output_file) << "mp4";
    });
    names.paused = scene.add(zh ? "第四周 讲座 - 共识算法" : "lecture-02", [&](TaskInfo& t) {
        scene.downloading(t, 131, 300);
        t.status = TaskStatus::PAUSED;
        t.speed = 0;
        t.detail_lines.append(line("task_paused"));
    });
    names.moved = scene.add(zh ? "第二周 讲座 - 时钟与顺序" : "lecture-00", [&](TaskInfo& t) {
        t.status = TaskStatus::COMPLETED;
        t.progress = 100;
        t.bytes_done = 39'100'000;
        t.output_file = downloads / (t.save_filename + ".mp4"); // moved away since
        t.detail_lines.append(line("download_finished", {{"filename", path_to_utf8(t.output_file)}}));
    });
    names.downloading = scene.add(zh ? "城市夜景 4K 延时摄影合集（完整版，含幕后花絮与导演访谈）"
                                     : "Evening news – 15 December, the long edition with interviews",
                                  [&](TaskInfo& t) { scene.downloading(t, 240, 478); });
    names.retrying = scene.add(zh ? "纪录片 第二集" : "Documentary episode 2", [&](TaskInfo& t) {
        scene.downloading(t, 61, 310);
        t.speed = 0;
        t.retrying_segments = 1;
        t.retry_cause = "HTTP 404";
    });
    names.recording = scene.add(zh ? "发布会 直播" : "Keynote live stream", [&](TaskInfo& t) {
        scene.downloading(t, 134, 140);
        t.live = true;
        t.recorded_seconds = 134;
        t.bytes_done = 50'646'220;
        t.bytes_total_estimate.reset();
        t.speed = 512 * 1024;
        t.duration_limit = std::chrono::seconds(1800);
    });
    scene.add(zh ? "音乐会 下半场" : "Concert part 2", [&](TaskInfo& t) {
        scene.downloading(t, 310, 310);
        t.status = TaskStatus::MERGING;
        t.progress = 99;
        t.detail_lines.append(line("segments_complete"));
        t.detail_lines.append(line("merging_segments", {{"indicator", ".."}}));
    });
    names.failed = scene.add(zh ? "产品发布会回放" : "Product launch replay", [&](TaskInfo& t) {
        scene.downloading(t, 57, 150);
        t.status = TaskStatus::FAILED;
        t.speed = 0;
        t.error_message =
            line("segments_failed_cause", {{"failed_count", 3}, {"name", "gone_004.ts"}, {"cause", "HTTP 404"}});
        t.detail_lines.append(line("download_failed"));
        t.detail_lines.append(t.error_message);
    });
    scene.add(zh ? "公开课 第一讲" : "Open course 1", [&](TaskInfo& t) {
        t.status = TaskStatus::PARSING;
        t.detail_lines.append(line("parsing_address"));
    });
    scene.add(zh ? "公开课 第二讲" : "Open course 2", [](TaskInfo&) {});
    return names;
}

void open_menu(MainWindow& window, const std::string& name)
{
    QListWidget* list = window.task_list();
    list->scrollToItem(window.item_for(name));
    settle(100);
    window.on_task_context_menu(list->visualItemRect(window.item_for(name)).center());
}

void shoot_boxes(const Shooter& shot, MainWindow& window)
{
    const auto ask = [&](const char* name, const QString& text, std::vector<QuestionAnswer> answers) {
        shot.save_modal(QString::fromLatin1(name), [&] { ask_question(&window, text, answers); });
    };
    const auto tr = [](const char* key) { return QString::fromStdString(line(key)); };
    ask("question_cancel_download", tr("confirm_cancel"),
        {{tr("cancel_download"), QMessageBox::DestructiveRole}, {tr("keep_downloading"), QMessageBox::RejectRole}});
    ask("question_cancel_recording", tr("confirm_cancel_recording"),
        {{tr("stop_and_keep"), QMessageBox::AcceptRole},
         {tr("discard_recording"), QMessageBox::DestructiveRole},
         {tr("keep_recording"), QMessageBox::RejectRole}});
    ask("question_exit_downloads", tr("confirm_exit"),
        {{tr("pause_and_quit"), QMessageBox::AcceptRole},
         {tr("cancel_and_quit"), QMessageBox::DestructiveRole},
         {tr("keep_running"), QMessageBox::RejectRole}});
    ask("question_keep_or_delete", tr("keep_or_delete"),
        {{tr("keep_old_video"), QMessageBox::AcceptRole}, {tr("delete_old_video"), QMessageBox::DestructiveRole}});
    shot.save_modal("warning_file_not_found",
                    [&] { show_message_box(&window, QMessageBox::Warning, tr("file_not_found")); });
    shot.save_modal("warning_open_failed", [&] {
        show_message_box(
            &window, QMessageBox::Warning,
            QString::fromStdString(
                line("open_failed", {{"error", line("opener_ended", {{"program", "xdg-open"}, {"status", 3}})}})));
    });
}

void shoot_dialogs(const Shooter& shot, MainWindow& window, bool zh)
{
    auto* empty = new NewDownloadDialog(&window);
    shot.save_modal("new_download_empty", [&] { empty->exec(); });
    empty->deleteLater();

    auto* filled = new NewDownloadDialog(
        &window, "https://media.example.com/programmes/evening-news/2026-12-15/hls/index.m3u8?token=abcdef0123",
        zh ? "晚间新闻 – 12 月 15 日，含专访与天气预报的完整版" : "Evening news – 15 December, the long edition");
    shot.save_modal(
        "new_download_filled", [&] { filled->exec(); }, &window);
    filled->m3u8_input->setText("   ");
    shot.save_modal("warning_address_required", [&] { filled->on_confirm(); });
    filled->m3u8_input->setText("https://media.example.com/live/index.m3u8");
    filled->stop_after_input->setText("90 min");
    shot.save_modal("warning_stop_after_invalid", [&] { filled->on_confirm(); });
    filled->deleteLater();

    auto* settings = new SettingsDialog(&window);
    settings->language_combo->setCurrentIndex(zh ? 1 : 0);
    shot.save_modal("settings_language_changed", [&] { settings->exec(); });
    settings->download_dir_input->setText(QDir::homePath() + "/no-such-folder");
    shot.save_modal("warning_folder_not_found", [&] { settings->on_confirm(); });
    settings->download_dir_input->setText("/proc");
    shot.save_modal("warning_folder_not_writable", [&] { settings->on_confirm(); });
    settings->download_dir_input->setText(QDir::homePath());
    settings->proxy_combo->setCurrentIndex(2);
    settings->proxy_url_input->setText("socks5h://127.0.0.1:1080");
    settings->proxy_user_input->setText("ada");
    settings->proxy_password_input->setText("secret");
    settings->preferred_languages_input->setText("de, en");
    settings->speed_limit_input->setText("2");
    settings->speed_unit_combo->setCurrentIndex(1);
    shot.save_modal("settings_proxy_manual", [&] { settings->exec(); });
    settings->proxy_url_input->setText("ftp://127.0.0.1:21");
    shot.save_modal("warning_proxy_invalid", [&] { settings->on_confirm(); });
    settings->deleteLater();

    auto* owner = new SettingsDialog(&window);
    owner->show();
    settle(300);
    shot.save_modal("folder_chooser", [&] {
        choose_folder(owner, QString::fromStdString(line("select_download_folder")), QDir::homePath());
    });
    owner->close();
    owner->deleteLater();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output-folder> <zh_CN|en_US>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString language = QString::fromLatin1(argv[2]);
    QDir().mkpath(folder);
    i18n().set_language(language.toStdString());
    install_qt_translations(language.toStdString(), &app);
    load_ui_fonts();
    QApplication::setFont(create_ui_font());
    const bool zh = language.startsWith("zh");
    const Shooter shot(folder, language);

    const auto downloads = path_from_utf8(QDir::homePath().toStdString()) / "Downloads";
    std::filesystem::create_directories(downloads);
    // A limit, so the status bar shows both the speed and the limit.
    config_manager().set_multiple(
        {{"download_dir", path_to_utf8(downloads)}, {"concurrent_tasks", 1}, {"speed_limit_kbps", 200}});
    FFmpegManagerOptions ffmpeg_options;
    ffmpeg_options.tools_dir = downloads / ".tools";
    ffmpeg_options.download_url = "http://127.0.0.1:9/ffmpeg.zip";
    ffmpeg_options.digest_url = "http://127.0.0.1:9/ffmpeg.zip.sha256";
    ffmpeg_options.search_path = "";
    TaskManagerOptions options;
    options.ffmpeg_manager = std::make_shared<FFmpegManager>(FFmpegProgressCallback{}, ffmpeg_options);
    DownloadTaskManager manager(options);

    Desktop desktop;
    desktop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    desktop.show();

    {
        // Start-up with no FFmpeg and no way to get one: the box opens while
        // the main window exists but is not shown yet.
        MainWindow hidden(&manager);
        FFmpegManager failing(FFmpegProgressCallback{}, ffmpeg_options);
        shot.save_modal("ffmpeg_failed", [&] { ensure_ffmpeg_at_startup(failing, &hidden); });
    }

    MainWindow window(&manager);
    window.center_on_screen();
    window.show();
    settle(400);
    shot.save("main_window_empty");

    Scene scene(manager, window, downloads);
    const Names names = fill_list(scene, downloads, zh);
    window.select_task(names.downloading);
    window.update_task_display();
    settle();
    shot.save("main_window");
    shot.save_body("body_main_window", &window);

    window.task_list()->verticalScrollBar()->setValue(window.task_list()->verticalScrollBar()->maximum());
    window.select_task(names.failed);
    settle();
    shot.save("main_window_scrolled");

    window.task_list()->verticalScrollBar()->setValue(0);
    window.select_task(names.completed);
    settle(300);
    shot.save("main_window_completed_selected");

    const QRect normal = window.geometry();
    window.toggle_maximized();
    settle(300);
    // Xvfb runs no window manager to carry the maximise and the restore out: do its part.
    if (QScreen* screen = window.screen(); screen && window.geometry() != screen->availableGeometry()) {
        // (through the native window: QWidget::setGeometry would end the maximised state)
        window.windowHandle()->setGeometry(screen->availableGeometry());
    }
    settle(400);
    shot.save("main_window_maximized");
    window.toggle_maximized();
    window.setGeometry(normal);
    settle(400);

    // The elided name's tool tip.
    TaskCard* long_card = window.card_for(names.downloading);
    QToolTip::showText(long_card->name_label->mapToGlobal(QPoint(40, 20)), long_card->name_label->toolTip(),
                       long_card->name_label);
    settle(600);
    shot.save("tooltip");
    QToolTip::hideText();

    for (const auto& [menu, name] :
         {std::pair{"menu_downloading", names.downloading}, std::pair{"menu_recording", names.recording},
          std::pair{"menu_failed", names.failed}, std::pair{"menu_paused", names.paused},
          std::pair{"menu_moved", names.moved}}) {
        shot.save_modal(QString::fromLatin1(menu), [&] { open_menu(window, name); });
    }
    shoot_boxes(shot, window);
    shoot_dialogs(shot, window, zh);

    // Quitting with a recording running: the question, then the window
    // finishing the recording (its worker never ends here, so the wait runs
    // out after a moment).
    window.stop_and_keep = [](const std::string&) { return true; };
    window.wait_for_worker = [](const std::string&, std::chrono::milliseconds timeout) {
        QTest::qSleep(static_cast<int>(timeout.count()));
        return false;
    };
    window.recording_exit_wait = std::chrono::milliseconds(1500);
    QTimer::singleShot(700, [&] {
        shot.save("question_exit_recording");
        for (QAbstractButton* button : qobject_cast<QMessageBox*>(QApplication::activeModalWidget())->buttons()) {
            if (button->text() == QString::fromStdString(line("stop_and_keep"))) {
                // Then the downloads' question: paused, to go on at the next start.
                QTimer::singleShot(500, [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    for (QAbstractButton* next : box ? box->buttons() : QList<QAbstractButton*>{}) {
                        if (next->text() == QString::fromStdString(line("pause_and_quit"))) {
                            QTimer::singleShot(600, [&] { shot.save("finishing_recording"); });
                            next->click();
                        }
                    }
                });
                button->click();
            }
        }
    });
    window.close();
    return 0;
}
