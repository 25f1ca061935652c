#pragma once
// The link handlers: they open the new download dialog filled in from a link
// of the scheme, from a second instance's "launch_with_url" message, or from
// the browser extension's "browser_download" (forwarded by the native host).
#include "http/request_context.h"
#include "m3u8_handler/handed_playlist.h"
#include "single_instance/instance_message.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace larkspan {

class MainWindow;

// What the dialog is opened with. A null QString means absent.
struct DownloadRequest {
    QString m3u8_url;
    QString save_filename;
    QString site_referer;
    QString page_url;
    // What the link brought for the task's requests; absent when nothing.
    std::optional<http::RequestContext> request_context{};
    // Handed over by the browser extension: the dialog shows so.
    bool from_browser = false;
    // The playlist's body as the browser received it, for m3u8_url; may be null.
    HandedPlaylistPtr handed_playlist{};
};

using DialogOpener = std::function<void(const DownloadRequest&)>;
// Tells the user why a link was refused (a catalogued text).
using RefusalNotifier = std::function<void(const QString&)>;

// A modal NewDownloadDialog over the window, connected to on_task_created.
DialogOpener new_download_dialog_opener(MainWindow* window);

class ProtocolHandlers : public QObject {
    Q_OBJECT
public:
    static constexpr int LAUNCH_DELAY_MS = 300;

    // Refusals are shown in a message box over the parent's window.
    explicit ProtocolHandlers(DialogOpener opener, QObject* parent = nullptr);
    ProtocolHandlers(DialogOpener opener, RefusalNotifier notify_refusal, QObject* parent = nullptr);

    void open_download_dialog_from_protocol(const std::string& link);
    void on_protocol_url_received(const QString& link);
    void on_data_received(const larkspan::InstanceMessage& message);

    // Until start-up has shown the main window, nothing opens: links of
    // open-URL events stay queued in the application object (start-up opens
    // those), and messages of other instances are held here. From this call on
    // the held messages open, each after LAUNCH_DELAY_MS, and later ones at once.
    void start_accepting();
    bool accepting() const { return accepting_; }

    // Opens the dialog for a link after LAUNCH_DELAY_MS.
    void open_later(const std::string& link);

private:
    void open_dialog(std::optional<std::string> url, std::optional<std::string> title, std::optional<std::string> site,
                     std::optional<std::string> pageurl, std::optional<http::RequestContext> request_context);
    void open_from_browser(const InstanceMessage& message);
    void refuse(const std::string& reason);

    DialogOpener opener_;
    RefusalNotifier notify_refusal_;
    bool accepting_ = false;
    std::vector<InstanceMessage> held_messages_;
};

} // namespace larkspan
