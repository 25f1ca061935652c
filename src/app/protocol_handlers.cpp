#include "app/protocol_handlers.h"

#include "app/browser_handover.h"
#include "app/custom_protocol.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/new_download_dialog.h"
#include "ui/ui_text.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace larkspan {

namespace {

std::optional<std::string> text_member(const InstanceMessage& message, const char* name)
{
    const auto found = message.find(name);
    if (found == message.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace

DialogOpener new_download_dialog_opener(MainWindow* window)
{
    QPointer<MainWindow> guarded(window);
    return [guarded](const DownloadRequest& request) {
        if (!guarded) {
            return;
        }
        QPointer<NewDownloadDialog> dialog =
            new NewDownloadDialog(guarded, request.m3u8_url, request.save_filename, request.site_referer,
                                  request.page_url, request.request_context);
        if (request.from_browser) {
            dialog->set_from_browser(request.handed_playlist);
        }
        QObject::connect(dialog, &NewDownloadDialog::task_created, guarded, &MainWindow::on_task_created);
        dialog->exec();
        delete dialog.data();
    };
}

ProtocolHandlers::ProtocolHandlers(DialogOpener opener, QObject* parent)
    : ProtocolHandlers(
          std::move(opener),
          [this](const QString& text) {
              show_message_box(qobject_cast<QWidget*>(this->parent()), QMessageBox::Warning, text);
          },
          parent)
{
}

ProtocolHandlers::ProtocolHandlers(DialogOpener opener, RefusalNotifier notify_refusal, QObject* parent)
    : QObject(parent), opener_(std::move(opener)), notify_refusal_(std::move(notify_refusal))
{
}

void ProtocolHandlers::open_download_dialog_from_protocol(const std::string& link)
{
    ProtocolLink read = read_protocol_link(protocol_link_query(link));
    if (read.refusal) {
        refuse(*read.refusal);
        return;
    }
    if (!read.params) {
        return;
    }
    ProtocolParams& params = *read.params;
    open_dialog(std::move(params.m3u8_url), std::move(params.title), std::move(params.site), std::move(params.pageurl),
                std::move(params.request_context));
}

void ProtocolHandlers::on_protocol_url_received(const QString& link)
{
    if (!accepting_) {
        return; // still in the application's queue, which start-up opens
    }
    QTimer::singleShot(0, this, [this, text = link.toStdString()] { open_download_dialog_from_protocol(text); });
}

void ProtocolHandlers::on_data_received(const InstanceMessage& message)
{
    const auto type = message.is_object() ? text_member(message, "type") : std::nullopt;
    if (type != "launch_with_url" && type != BROWSER_DOWNLOAD_TYPE) {
        return;
    }
    if (!accepting_) {
        held_messages_.push_back(message);
        return;
    }
    if (type == BROWSER_DOWNLOAD_TYPE) {
        open_from_browser(message);
        return;
    }
    std::optional<http::RequestContext> context;
    try {
        context = launch_request_context(message);
    } catch (const http::RequestContextRefused& e) {
        logger().error("处理启动链接失败: {}", e.what());
        refuse(e.what());
        return;
    }
    open_dialog(text_member(message, "m3u8_url"), text_member(message, "title"), text_member(message, "site"),
                text_member(message, "pageurl"), std::move(context));
}

void ProtocolHandlers::open_from_browser(const InstanceMessage& message)
{
    DownloadRequest request;
    try {
        request = browser_download_request(message);
    } catch (const HandoverRefused& e) {
        logger().error("处理浏览器交来的下载失败: {}", e.what());
        refuse(e.what());
        return;
    }
    logger().info("浏览器交来下载: URL={}, Title={}, PageURL={}, Referer={}, 请求上下文: {}, 播放列表: {} 字节",
                  request.m3u8_url.toStdString(), request.save_filename.toStdString(), request.page_url.toStdString(),
                  request.site_referer.toStdString(),
                  request.request_context ? http::describe_for_log(*request.request_context) : std::string(),
                  request.handed_playlist ? request.handed_playlist->text.size() : 0);
    opener_(request);
}

void ProtocolHandlers::start_accepting()
{
    accepting_ = true;
    for (InstanceMessage& message : held_messages_) {
        QTimer::singleShot(LAUNCH_DELAY_MS, Qt::PreciseTimer, this,
                           [this, message = std::move(message)] { on_data_received(message); });
    }
    held_messages_.clear();
}

void ProtocolHandlers::open_later(const std::string& link)
{
    QTimer::singleShot(LAUNCH_DELAY_MS, Qt::PreciseTimer, this,
                       [this, link] { open_download_dialog_from_protocol(link); });
}

void ProtocolHandlers::open_dialog(std::optional<std::string> url, std::optional<std::string> title,
                                   std::optional<std::string> site, std::optional<std::string> pageurl,
                                   std::optional<http::RequestContext> request_context)
{
    const auto referer = protocol_referer(pageurl, site);
    opener_(DownloadRequest{QString::fromStdString(url.value_or("")), QString::fromStdString(title.value_or("")),
                            qstring_from_optional(referer), qstring_from_optional(pageurl),
                            std::move(request_context)});
}

void ProtocolHandlers::refuse(const std::string& reason)
{
    if (notify_refusal_) {
        notify_refusal_(QString::fromStdString(i18n()("link_refused", {{"reason", reason}})));
    }
}

} // namespace larkspan
