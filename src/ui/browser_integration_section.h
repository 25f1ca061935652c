#pragma once
// The settings' "Browser integration" panel: sets the native host up for this
// user and shows, per browser, whether it would find the host.
#include "browser_integration/host_status.h"
#include "browser_integration/integration_system.h"
#include "browser_integration/registry_reader.h"

#include <QFrame>

#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;

namespace larkspan {

class BrowserIntegrationSection : public QFrame {
    Q_OBJECT

public:
    // For the running program: its own system, HOME and registry, with the
    // host beside the program.
    explicit BrowserIntegrationSection(QWidget* parent = nullptr);
    // Tests aim it at a home and a host program of theirs.
    BrowserIntegrationSection(IntegrationSystem system, UserRegistry registry, QWidget* parent = nullptr);

    // Reads the browsers' state anew.
    void refresh();

    QPushButton* install_btn = nullptr;
    // One per supported browser, in their order: its state's text.
    std::vector<QLabel*> state_labels;

public slots:
    void on_install();

private:
    void _build_ui();

    IntegrationSystem system_;
    UserRegistry registry_;
    QGridLayout* list_ = nullptr;
};

// The text of a state as the list shows it.
QString host_setup_text(HostSetup setup);

} // namespace larkspan
