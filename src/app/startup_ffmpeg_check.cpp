/*
 * Lets start-up go on only with a usable FFmpeg: one already available, then a download, then the
 * system's own. The download runs on the calling thread and reports through
 * manager.progress_callback, which moves the bar and pumps events. When all fail, the system and
 * the kind of build choose the text of the closing message.
 */
#include "app/startup_ffmpeg_check.h"

#include "ffmpeg_manager/ffmpeg_manager.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "ui/message_box.h"
#include "ui/ui_text.h"
#include "utils/helper.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressDialog>

namespace larkspan {

namespace {

bool download_with_progress(FFmpegManager& manager, QWidget* window)
{
    QProgressDialog dialog(tr_text("download_ffmpeg"), QString(), 0, 100, window);
    dialog.setCancelButton(nullptr);
    dialog.setWindowModality(Qt::WindowModal);
    // Without these two, the dialog would close or reset itself on reaching 100, while
    // download_ffmpeg() may still be at work.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);

    // on_progress: keeps the dialog painted, the window's tick running and the
    // single-instance server accepting while the download holds this thread.
    manager.progress_callback = [&dialog](std::int64_t downloaded, std::int64_t total) {
        // With an unknown total (0 or less) the bar stands still, but events are still processed.
        if (total > 0) {
            dialog.setValue(ffmpeg_progress_percent(downloaded, total));
        }
        QCoreApplication::processEvents();
    };
    const bool installed = manager.download_ffmpeg();
    // The callback refers to the local dialog and the manager outlives it, so it must be removed
    // before returning.
    manager.progress_callback = nullptr;
    dialog.close();
    return installed;
}

} // namespace

int ffmpeg_progress_percent(std::int64_t downloaded, std::int64_t total)
{
    if (total <= 0) {
        return 0;
    }
    // 50 of 200 gives 25; 199 of 200 gives 99.5, cut to 99. Integer division would give 0 for
    // both.
    return static_cast<int>(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
}

const char* ffmpeg_missing_key(OsKind os, bool system_only)
{
    if (system_only) {
        return "ffmpeg_missing_install_package";
    }
    if (os == OsKind::Other) {
        return "ffmpeg_missing_install_or_copy";
    }
    return "ffmpeg_missing_copy";
}

bool ensure_ffmpeg_at_startup(FFmpegManager& manager, QWidget* window)
{
    if (manager.is_ffmpeg_available()) {
        logger().info("FFmpeg 可用");
        return true;
    }
    if (!manager.system_only()) {
        logger().warn("FFmpeg 不可用，需要下载");
        // The system's FFmpeg is tried only when the download failed; a system-only manager skips
        // both.
        if (download_with_progress(manager, window) || manager.use_system_ffmpeg()) {
            return true;
        }
    }
    logger().error("没有可用的 FFmpeg，无法继续运行");
    const std::string program = path_to_utf8(manager.ffmpeg_path.filename());
    // Dismissing it ends the program: the button says so.
    show_message_box(window, QMessageBox::Critical,
                     tr_text(ffmpeg_missing_key(current_os(), manager.system_only()),
                             {{"program", program}, {"folder", path_to_utf8(manager.tools_dir())}}),
                     tr_text("quit"));
    return false;
}

} // namespace larkspan
