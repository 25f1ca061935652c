// Shows the start-up FFmpeg failure box, then the main window with tasks in
// every state, each dialog over it and each warning box, and saves what the
// screen shows (through the running compositor) as PNGs.
// Run by scripts/screenshots.sh inside an Xvfb session.
//   screenshot_driver <output-folder> <zh_CN|en_US>
#include "app/startup_ffmpeg_check.h"
#include "config/config_manager.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "i18n/i18n.h"
#include "i18n/qt_translations.h"
#include "task_manager/download_task_manager.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/new_download_dialog.h"
#include "ui/settings_dialog.h"
#include "ui/task_update_signal.h"
#include "utils/helper.h"
#include "utils/ui_fonts.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace larkspan;

namespace {

// A plain desktop behind the windows, so their translucent edges show
// something other than the black of an empty X screen.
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

void settle(int ms = 600)
{
    QTest::qWait(ms);
}

void save(const QString& folder, const QString& name, const QRect& area)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString file = folder + "/" + name + ".png";
    if (!shot.save(file)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(file));
    }
    std::printf("%s\n", qPrintable(file));
}

// Runs `open_modal` (which shows a modal box and returns when it closes);
// while the box is up, saves the picture and closes the box.
void save_modal(const QString& folder, const QString& name, const QRect& area, const std::function<void()>& open_modal)
{
    QTimer::singleShot(700, [=] {
        save(folder, name, area);
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });
    open_modal();
    settle(200);
}

class Scene {
public:
    Scene(DownloadTaskManager& manager, MainWindow& window, const std::filesystem::path& downloads)
        : manager_(manager), window_(window), downloads_(downloads)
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

    void downloading(TaskInfo& t, int done, int total)
    {
        t.status = TaskStatus::DOWNLOADING;
        t.temp_dir = downloads_ / ("Larkspan_TMPDIR_" + t.task_name);
        t.total_segments = total;
        t.segments_downloaded = done;
        t.progress = std::min(98.0, 2.0 + 96.0 * done / total);
        t.speed = 3.4 * 1024 * 1024;
        t.detail_lines.append(line("parsing_address"));
        t.detail_lines.append(line("start_downloading_segments"));
        for (int i = 1; i <= done; ++i) {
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

    const auto downloads = path_from_utf8(QDir::homePath().toStdString()) / "Downloads";
    std::filesystem::create_directories(downloads);
    config_manager().set_multiple({{"download_dir", path_to_utf8(downloads)}, {"concurrent_tasks", 1}});
    FFmpegManagerOptions ffmpeg_options;
    ffmpeg_options.tools_dir = downloads / ".tools";
    ffmpeg_options.download_url = "http://127.0.0.1:9/ffmpeg.zip";
    ffmpeg_options.digest_url = "http://127.0.0.1:9/ffmpeg.zip.sha256";
    TaskManagerOptions options;
    options.ffmpeg_manager = std::make_shared<FFmpegManager>(FFmpegProgressCallback{}, ffmpeg_options);
    DownloadTaskManager manager(options);

    Desktop desktop;
    desktop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    desktop.show();
    const QRect screen_area = QGuiApplication::primaryScreen()->geometry();

    {
        // Start-up with no FFmpeg and no way to fetch it: the failure box
        // opens while the main window exists but is not shown yet.
        MainWindow hidden(&manager);
        FFmpegManager failing(FFmpegProgressCallback{}, ffmpeg_options);
        save_modal(folder, "ffmpeg_failed_" + language, screen_area,
                   [&] { ensure_ffmpeg_at_startup(failing, &hidden); });
    }

    MainWindow window(&manager);
    window.center_on_screen();
    window.show();
    settle(300);

    Scene scene(manager, window, downloads);
    const bool zh = language.startsWith("zh");
    scene.add(zh ? "第三周 讲座 - 分布式系统" : "Week 3 lecture - distributed systems", [&](TaskInfo& t) {
        t.status = TaskStatus::COMPLETED;
        t.progress = 100;
        t.output_file = downloads / (t.save_filename + ".mp4");
        t.detail_lines.append(line("parsing_address"));
        t.detail_lines.append(line("segments_complete"));
        t.detail_lines.append(line("merging_complete"));
        t.detail_lines.append(line("download_finished", {{"filename", t.save_filename + ".mp4"}}));
    });
    const std::string shown = scene.add(zh ? "城市夜景 4K 延时摄影合集" : "City at night 4K timelapse collection",
                                        [&](TaskInfo& t) { scene.downloading(t, 240, 478); });
    scene.add(zh ? "纪录片 第二集" : "Documentary episode 2", [&](TaskInfo& t) {
        scene.downloading(t, 310, 310);
        t.status = TaskStatus::MERGING;
        t.progress = 99;
        t.detail_lines.append(line("segments_complete"));
        t.detail_lines.append(line("merging_segments", {{"indicator", ".."}}));
    });
    scene.add(zh ? "产品发布会回放" : "Product launch replay", [&](TaskInfo& t) {
        scene.downloading(t, 57, 150);
        t.status = TaskStatus::FAILED;
        t.speed = 0;
        t.error_message = zh ? "有 3 个片段下载失败" : "3 segments failed to download";
        t.detail_lines.append(line("download_failed"));
        t.detail_lines.append(t.error_message);
    });
    scene.add(zh ? "发布会 直播 第一场" : "Keynote live stream 1", [&](TaskInfo& t) {
        t.status = TaskStatus::PARSING;
        t.progress = 0;
        t.detail_lines.append(line("parsing_address"));
    });
    scene.add(zh ? "音乐会直播 下半场" : "Concert live stream part 2", [](TaskInfo&) {});
    window.select_task(shown);
    // With the limit at 1 the downloading task keeps the waiting one waiting.
    window.update_task_display();
    settle();

    const QRect around = window.frameGeometry().adjusted(-40, -40, 40, 60);
    save(folder, "main_window_" + language, around);

    window.select_task(manager.get_all_tasks().front().task_name);
    settle(300);
    save(folder, "main_window_completed_selected_" + language, around);

    auto* dialog = new NewDownloadDialog(&window, "https://media.example.com/live/stream.m3u8",
                                         zh ? "讲座录像" : "lecture-recording");
    dialog->show();
    dialog->move(window.geometry().center() - dialog->rect().center());
    settle();
    save(folder, "new_download_" + language, around);
    dialog->close();

    auto* empty = new NewDownloadDialog(&window);
    empty->show();
    empty->move(window.geometry().center() - empty->rect().center());
    settle();
    save(folder, "new_download_empty_" + language, around);
    empty->m3u8_input->setText("   ");
    save_modal(folder, "warning_address_required_" + language, around, [&] { empty->on_confirm(); });
    empty->m3u8_input->setText(QString(NewDownloadDialog::MAX_ADDRESS_LENGTH + 1, QLatin1Char('x')));
    save_modal(folder, "warning_address_too_long_" + language, around, [&] { empty->on_confirm(); });
    empty->close();

    auto* settings = new SettingsDialog(&window);
    settings->show();
    settings->move(window.geometry().center() - settings->rect().center());
    settle();
    save(folder, "settings_" + language, around);
    settings->download_dir_input->setText(QDir::homePath() + "/no-such-folder");
    save_modal(folder, "warning_folder_not_found_" + language, around, [&] { settings->on_confirm(); });
    settings->close();
    settle(300);

    save_modal(folder, "warning_main_window_" + language, around, [&] {
        show_message_box(&window, QMessageBox::Warning, QString::fromStdString(line("file_not_found")));
    });

    // The context menu of the downloading task, then the exit question.
    QTimer::singleShot(700, [&] {
        save(folder, "context_menu_" + language, around);
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
    });
    QListWidget* list = window.task_list();
    window.on_task_context_menu(list->visualItemRect(window.item_for(shown)).center());
    settle(300);
    QTimer::singleShot(700, [&] {
        save(folder, "confirm_exit_" + language, around);
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });
    window.close();
    return 0;
}
