// A user's whole road through the window: the new download dialog, against a
// local HLS stream, with the system's FFmpeg, to a finished MP4.
#include "main_window_fixture.h"

#include "support/ffmpeg_fixtures.h"
#include "support/local_http_server.h"
#include "ui/new_download_dialog.h"
#include "ui/task_card.h"
#include "ui/task_detail_view.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace larkspan::test {
namespace {

namespace fs = std::filesystem;

class EndToEndTest : public MainWindowTest {
protected:
    std::shared_ptr<FFmpegManager> make_ffmpeg() override
    {
        std::error_code ec;
        fs::create_symlink(system_ffmpeg(), tools_.path() / "ffmpeg", ec);
        FFmpegManagerOptions options;
        options.tools_dir = tools_.path();
        options.executable_name = "ffmpeg";
        return std::make_shared<FFmpegManager>(FFmpegProgressCallback{}, options);
    }
};

std::string read_all(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST_F(EndToEndTest, ADownloadFromTheDialogCompletes)
{
    if (system_ffmpeg().empty()) {
        GTEST_SKIP() << "no ffmpeg on this system";
    }
    TempDir media("larkspan-ui-media");
    const auto segments = make_ts_segments(media.path(), 3);
    LocalHttpServer server;
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
    for (const auto& segment : segments) {
        const std::string body = read_all(segment);
        const std::string path = "/hls/" + segment.filename().string();
        server.server().Get(
            path, [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "video/mp2t"); });
        playlist += "#EXTINF:1.0,\n" + segment.filename().string() + "\n";
    }
    playlist += "#EXT-X-ENDLIST\n";
    server.server().Get("/hls/stream.m3u8", [playlist](const httplib::Request&, httplib::Response& res) {
        res.set_content(playlist, "application/vnd.apple.mpegurl");
    });
    server.start();

    QTimer::singleShot(0, window_.get(), [&] {
        auto* dialog = window_->new_download_dialog.data();
        ASSERT_NE(dialog, nullptr);
        dialog->m3u8_input->setText(QString::fromStdString(server.url("/hls/stream.m3u8")));
        dialog->filename_input->setText(QStringLiteral(" lesson one "));
        dialog->confirm_btn->click();
    });
    window_->on_new_download();

    ASSERT_EQ(window_->task_list()->count(), 1);
    const std::string name = window_->task_list()->item(0)->data(Qt::UserRole).toString().toStdString();
    EXPECT_EQ(window_->current_task_name, name);
    TaskCard* card = window_->card_for(name);
    ASSERT_TRUE(wait_until([&] { return card->task_info().status == TaskStatus::COMPLETED; }))
        << window_->task_detail()->toPlainText().toStdString();
    EXPECT_EQ(card->percent_label->text(), "100%");
    EXPECT_TRUE(fs::exists(downloads_.path() / "lesson one.mp4"));
    EXPECT_EQ(window_->task_detail()->toPlainText(), task_detail_text(*manager_->get_task(name)));
}

} // namespace
} // namespace larkspan::test
