#pragma once
// The application object: queues and signals the links that the system
// delivers as open-URL events (macOS), from its construction on.
#include <QApplication>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QFileOpenEvent;

namespace larkspan {

// The link of a file-open event when it is one of the scheme: the event's URL
// as text when valid, else its file name.
std::optional<std::string> protocol_link_of(const QFileOpenEvent& event);

class ProtocolAwareApplication : public QApplication {
    Q_OBJECT
public:
    ProtocolAwareApplication(int& argc, char** argv);

    bool event(QEvent* event) override;

    std::vector<std::string> pending_protocol_urls;

signals:
    void protocol_url_received(const QString& url);
};

} // namespace larkspan
