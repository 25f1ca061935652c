#include "app/startup.h"

#include "app/custom_protocol.h"
#include "app/protocol_aware_application.h"
#include "app/protocol_handlers.h"
#include "app/startup_ffmpeg_check.h"
#include "config/config_manager.h"
#include "constants/constants.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "i18n/i18n.h"
#include "i18n/qt_translations.h"
#include "logger/logger.h"
#include "secrets/secret_vault.h"
#include "single_instance/single_instance_manager.h"
#include "task_manager/download_task_manager.h"
#include "task_store/task_store.h"
#include "ui/main_window.h"
#include "utils/ui_fonts.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace larkspan {

namespace {

// The services that every process has before anything else; false (after a
// message on standard error) when the process cannot run at all.
bool create_process_services()
{
    try {
        consts();
        setup_logger("Larkspan");
        config_manager();
        i18n();
        single_instance();
        return true;
    } catch (const MissingEnvironmentError& e) {
        std::cerr << "Larkspan 无法启动：无法确定用户文件夹。" << e.what() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "Larkspan 无法启动：无法打开日志文件。" << e.what() << '\n';
    }
    return false;
}

// The first argument, when it is a link of the scheme or a plain http(s)
// address, as a link.
std::optional<std::string> launch_link(const ProtocolAwareApplication& app)
{
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        return std::nullopt;
    }
    return launch_argument_link(arguments.at(1).toStdString());
}

int run_secondary(const std::optional<std::string>& link)
{
    try {
        logger().info("已有实例在运行");
        if (link) {
            if (const auto params = handle_custom_protocol(protocol_link_query(*link))) {
                single_instance().send_data_to_existing(launch_with_url_message(*params));
            }
        }
    } catch (const std::exception& e) {
        logger().error("转发链接失败: {}", e.what());
    }
    return 0;
}

// Task threads are not waited for: they end with the process, and the
// folders they leave are swept at the next start.
[[noreturn]] void end_process(int status)
{
    logger().flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

// The store and the secret vault live as long as the process: the manager
// that uses them is never destroyed.
std::shared_ptr<TaskStore> create_durable_task_manager()
{
    auto store = std::make_shared<TaskStore>(consts().CONFIG_DIR / "tasks.db");
    TaskManagerOptions options;
    options.store = store;
    options.vault = std::make_shared<SecretVault>();
    options.owner = "window";
    create_task_manager(std::move(options));
    return store;
}

int run_primary(ProtocolAwareApplication& app, const std::optional<std::string>& link)
{
    logger().info("启动主实例");
    i18n().set_language(config_manager().get_language());
    install_qt_translations(config_manager().get_language(), &app);
    const std::shared_ptr<TaskStore> store = create_durable_task_manager();

    auto window = std::make_unique<MainWindow>();
    window->restore_tasks(config_manager().get_resume_unfinished());
    auto* handlers = new ProtocolHandlers(new_download_dialog_opener(window.get()), window.get());
    QObject::connect(&app, &ProtocolAwareApplication::protocol_url_received, handlers,
                     &ProtocolHandlers::on_protocol_url_received);
    QObject::connect(&single_instance(), &SingleInstanceManager::data_received, handlers,
                     &ProtocolHandlers::on_data_received);

    FFmpegManager _ffmpeg_manager;
    if (!ensure_ffmpeg_at_startup(_ffmpeg_manager, window.get())) {
        return 1;
    }

    window->center_on_screen();
    window->show();
    if (link) {
        handlers->open_later(*link);
    }
    for (const std::string& queued : app.pending_protocol_urls) {
        handlers->open_later(queued);
    }
    app.pending_protocol_urls.clear();
    handlers->start_accepting();

    const int status = app.exec();
    // Exit skips destructors: what quitting changed must be committed first.
    store->flush();
    end_process(status);
}

} // namespace

std::optional<std::string> command_line_answer(int argc, const char* const argv[])
{
    if (argc < 2 || argv[1] == nullptr) {
        return std::nullopt;
    }
    const std::string_view first = argv[1];
    if (first == "--version") {
        return fmt::format("{} {}\n", APP_NAME, APP_VERSION);
    }
    if (first == "--help" || first == "-h") {
        return fmt::format("Usage: larkspan [LINK | URL]\n"
                           "\n"
                           "{} turns an HLS (M3U8) playlist into one MP4 file.\n"
                           "\n"
                           "  LINK       a {}://download?url=... link, as a web page hands it over: opens\n"
                           "             the new download dialog filled in from it, in the running\n"
                           "             instance when there is one\n"
                           "  URL        an http(s) playlist address: opens the dialog with it\n"
                           "  --help     print this help and exit\n"
                           "  --version  print the version and exit\n",
                           APP_NAME, CUSTOM_PROTOCOL);
    }
    return std::nullopt;
}

int run_application(int argc, char* argv[])
{
    if (const auto answer = command_line_answer(argc, argv)) {
        std::cout << *answer << std::flush;
        return 0;
    }
    if (!create_process_services()) {
        return 1;
    }
    ProtocolAwareApplication app(argc, argv);
    load_ui_fonts();
    QApplication::setFont(create_ui_font());

    const std::optional<std::string> link = launch_link(app);
    const int status = single_instance().try_acquire() ? run_primary(app, link) : run_secondary(link);
    logger().flush();
    return status;
}

} // namespace larkspan
