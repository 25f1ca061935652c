#include "browser/browser_fixture.h"

#include "config/config_manager.h"
#include "constants/platform.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "logger/logger.h"
#include "support/ffmpeg_fixtures.h"
#include "ui/advanced_request_section.h"
#include "ui/new_download_dialog.h"
#include "ui/presentation_preview.h"
#include "utils/helper.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <cstdlib>

namespace fs = std::filesystem;
using nlohmann::json;

namespace larkspan::test {
namespace {

std::shared_ptr<FFmpegManager> system_ffmpeg_manager(const fs::path& tools)
{
    fs::create_directories(tools);
    std::error_code ec;
    fs::create_symlink(system_ffmpeg(), tools / "ffmpeg", ec);
    FFmpegManagerOptions options;
    options.tools_dir = tools;
    options.executable_name = "ffmpeg";
    return std::make_shared<FFmpegManager>(FFmpegProgressCallback{}, options);
}

DialogSeen seen_in(NewDownloadDialog& dialog)
{
    DialogSeen seen;
    seen.address = dialog.m3u8_input->text();
    seen.name = dialog.filename_input->text();
    seen.site_referer = dialog.site_referer;
    seen.page_url = dialog.page_url;
    seen.advanced_open = dialog.advanced->is_open();
    seen.context = dialog.advanced->context();
    seen.user_agent_text = dialog.advanced->user_agent_input->text();
    seen.cookie_text = dialog.advanced->cookie_input->text();
    seen.described = dialog.preview->has_description();
    for (int i = 0; i < dialog.preview->quality_box->count(); ++i) {
        seen.qualities << dialog.preview->quality_box->itemText(i);
    }
    seen.chosen_quality = dialog.preview->quality_box->currentText();
    seen.referer_text = dialog.advanced->referer_input->text();
    seen.from_browser = dialog.from_browser_mark->isVisibleTo(&dialog) &&
                        dialog.from_browser_mark->objectName() == QStringLiteral("fromBrowserMark");
    return seen;
}

} // namespace

void BrowserTest::SetUp()
{
    if (const char* skip = std::getenv("LARKSPAN_SKIP_BROWSER_TESTS"); skip != nullptr && std::string(skip) == "1") {
        GTEST_SKIP() << "LARKSPAN_SKIP_BROWSER_TESTS=1";
    }
    ASSERT_TRUE(fs::exists(fs::path(LARKSPAN_BINARY_DIR) / "larkspan-host"))
        << "the native host is not built: " << LARKSPAN_BINARY_DIR << "/larkspan-host";
    ASSERT_FALSE(system_ffmpeg().empty()) << "the browser tests need the system's FFmpeg";

    // The window program's log as start-up sets it up, in HOME, where the
    // secrets check looks.
    setup_logger("Larkspan");
    const fs::path runtime = scratch_ / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    instance_ = std::make_unique<SingleInstanceManager>(
        local_server_name(current_os(), QString::fromStdString(runtime.string())));
    ASSERT_TRUE(instance_->try_acquire());

    config_manager().set("download_dir", path_to_utf8(scratch_ / "downloads"));
    TaskManagerOptions options;
    options.ffmpeg_manager = system_ffmpeg_manager(scratch_ / "tools");
    manager_ = std::make_unique<DownloadTaskManager>(options);
    window_ = std::make_unique<MainWindow>(manager_.get());
    window_->show();
    handlers_ = std::make_unique<ProtocolHandlers>(new_download_dialog_opener(window_.get()));
    QObject::connect(instance_.get(), &SingleInstanceManager::data_received, handlers_.get(),
                     &ProtocolHandlers::on_data_received);
    handlers_->start_accepting();

    site_ = std::make_unique<PlayerSite>();
}

void BrowserTest::start_browser(const std::string& language)
{
    ASSERT_FALSE(find_chromium().empty())
        << "Chromium is not installed: the browser tests need Debian's chromium (scripts/install-deps.sh --tests),"
           " or LARKSPAN_CHROMIUM naming one; LARKSPAN_SKIP_BROWSER_TESTS=1 skips them";
    ChromiumOptions options;
    options.language = language;
    options.executable = find_chromium();
    options.extension_dir = fs::path(LARKSPAN_TEST_SOURCE_DIR).parent_path() / "browser";
    options.host_program = fs::path(LARKSPAN_BINARY_DIR) / "larkspan-host";
    options.profile_dir = scratch_ / "profile";
    options.runtime_dir = scratch_ / "runtime";
    options.log_file = scratch_ / "chromium.log";
    browser_ = std::make_unique<ChromiumSession>(options);
    // While the test waits for the browser, the window program serves.
    browser_->pipe().set_idle([] { QApplication::processEvents(QEventLoop::AllEvents, 10); });
    // A user's extension is running before the page is opened; a fresh
    // profile's background starts a moment after the browser.
    const auto page = browser_->open_tab(ChromiumSession::extension_url("/popup.html"));
    ASSERT_TRUE(browser_->wait_until(page, "chrome.runtime.sendMessage({type: 'finds', tab: -1}).then(r => !!r)",
                                     std::chrono::seconds(10)))
        << "the extension's background does not answer";
    browser_->close_tab(page);
}

void BrowserTest::TearDown()
{
    if (HasFailure() && browser_) {
        std::cerr << "--- the browser's log, last lines:\n" << browser_->log_tail();
    }
    browser_.reset();
    polls_.clear();
    handlers_.reset();
    window_.reset();
    manager_.reset();
    instance_.reset();
    site_.reset();
}

int BrowserTest::tab_id_of(const std::string& url)
{
    const auto page = browser_->open_tab(ChromiumSession::extension_url("/popup.html"));
    const json id = browser_->evaluate(
        page, "chrome.tabs.query({}).then(tabs => { const t = tabs.find(t => t.url === " + json(url).dump() +
                  "); return t ? t.id : -1; })");
    browser_->close_tab(page);
    return id.get<int>();
}

json BrowserTest::wait_for_finds(int tab_id, const std::string& condition)
{
    const auto page = browser_->open_tab(ChromiumSession::extension_url("/popup.html"));
    const std::string finds =
        "chrome.runtime.sendMessage({type: 'finds', tab: " + std::to_string(tab_id) + "}).then(r => r.finds)";
    browser_->wait_until(page, finds + ".then(" + condition + ")", std::chrono::seconds(10));
    json result = browser_->evaluate(page, finds);
    browser_->close_tab(page);
    return result;
}

void BrowserTest::confirm_next_dialog()
{
    auto timer = std::make_unique<QTimer>();
    auto clock = std::make_shared<QElapsedTimer>();
    QTimer* poll = timer.get();
    QObject::connect(poll, &QTimer::timeout, [this, poll, clock] {
        auto* dialog = qobject_cast<NewDownloadDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        if (!clock->isValid()) {
            clock->start();
        }
        if (!dialog->preview->has_description() && clock->elapsed() < 10000) {
            return;
        }
        poll->stop();
        dialog_ = seen_in(*dialog);
        dialog->on_confirm();
    });
    poll->start(20);
    polls_.push_back(std::move(timer));
}

bool BrowserTest::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::optional<TaskInfo> BrowserTest::finished_task(std::chrono::milliseconds timeout)
{
    std::optional<TaskInfo> last;
    pump_until(
        [&] {
            const auto tasks = manager_->get_all_tasks();
            if (!tasks.empty()) {
                last = tasks.front();
            }
            return last && is_finished_status(last->status);
        },
        timeout);
    return last;
}

std::vector<SiteRequest> BrowserTest::program_requests() const
{
    std::vector<SiteRequest> ours;
    for (const SiteRequest& r : site_->requests()) {
        if (r.sec_fetch_mode.empty() && r.path != "/favicon.ico") {
            ours.push_back(r);
        }
    }
    return ours;
}

std::vector<fs::path> BrowserTest::files_in_home_holding(const std::string& secret)
{
    std::vector<fs::path> found;
    const char* home = std::getenv("HOME");
    std::error_code ec;
    if (home == nullptr || secret.empty() || !fs::is_directory(home, ec)) {
        return found;
    }
    for (auto it = fs::recursive_directory_iterator(home, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec) && it->file_size(ec) < (64u << 20) &&
            read_file(it->path()).find(secret) != std::string::npos) {
            found.push_back(it->path());
        }
    }
    return found;
}

} // namespace larkspan::test
