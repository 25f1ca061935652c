#include "ui/browser_integration_section.h"

#include "browser_integration/host_installer.h"
#include "ui/message_box.h"
#include "ui/ui_text.h"
#include "utils/helper.h"
#include "utils/ui_fonts.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace larkspan {

namespace {

constexpr int INSTALL_BUTTON_HEIGHT = 36;

// Its own sheet, under the dialog's: the panel, its heading, the button and
// the state colours (teal when set up, amber when the program is missing).
QString section_style_sheet()
{
    QString sheet = QStringLiteral(R"(QFrame#browserPanel {
    background: rgba(36, 48, 57, 0.56);
    border: 1px solid rgba(97, 133, 150, 0.6);
    border-radius: 8px;
}
QLabel#browserHeading {
    color: rgba(205, 230, 244, 0.9);
    font-size: 17px;
}
QLabel#browserHint {
    color: rgba(194, 211, 222, 0.86);
    font-size: 12px;
}
QLabel#browserName {
    color: #dbe9f0;
    font-size: 12px;
}
QLabel#browserState {
    color: rgba(194, 211, 222, 0.7);
    font-size: 12px;
}
QLabel#browserState[setup="ready"] {
    color: #7deaf0;
}
QLabel#browserState[setup="missing"] {
    color: #ffbc99;
}
QPushButton#installButton {
    background: rgba(55, 124, 140, 0.36);
    border: 1px solid #5cdde8;
    color: #7deaf0;
    font-family: __UI_FONT_FAMILY__;
    font-size: 13px;
    padding: 0 14px;
}
QPushButton#installButton:hover {
    background: rgba(67, 146, 162, 0.42);
})");
    return sheet.replace(QStringLiteral("__UI_FONT_FAMILY__"), get_ui_font_css());
}

// The style sheet's name for the state's colour (not a catalogue key).
QString setup_property(HostSetup setup)
{
    switch (setup) {
    case HostSetup::ForUser:
    case HostSetup::ForAllUsers:
        return QStringLiteral("ready");
    case HostSetup::HostProgramMissing:
        return QStringLiteral("missing");
    case HostSetup::NotSetUp:
        break;
    }
    return QStringLiteral("none");
}

QString install_failure_text(const InstallOutcome& outcome)
{
    const std::string path = path_to_utf8(outcome.path);
    switch (outcome.problem) {
    case InstallProblem::HostProgramMissing:
        return tr_text("browser_host_program_not_found", {{"path", path}});
    case InstallProblem::NoPlace:
        return tr_text("browser_install_no_place", {{"name", outcome.detail}});
    case InstallProblem::WriteFailed:
    case InstallProblem::None:
        break;
    }
    return tr_text("browser_install_failed", {{"path", path}, {"error", outcome.detail}});
}

} // namespace

QString host_setup_text(HostSetup setup)
{
    switch (setup) {
    case HostSetup::ForUser:
        return tr_text("browser_set_up_for_user");
    case HostSetup::ForAllUsers:
        return tr_text("browser_set_up_for_all");
    case HostSetup::HostProgramMissing:
        return tr_text("browser_host_missing");
    case HostSetup::NotSetUp:
        break;
    }
    return tr_text("browser_not_set_up");
}

BrowserIntegrationSection::BrowserIntegrationSection(QWidget* parent)
    : BrowserIntegrationSection(
          current_integration_system(path_from_utf8(QCoreApplication::applicationDirPath().toStdString())),
          open_user_registry(), parent)
{
}

BrowserIntegrationSection::BrowserIntegrationSection(IntegrationSystem system, UserRegistry registry, QWidget* parent)
    : QFrame(parent), system_(std::move(system)), registry_(std::move(registry))
{
    setObjectName(QStringLiteral("browserPanel"));
    setStyleSheet(section_style_sheet());
    _build_ui();
    refresh();
}

void BrowserIntegrationSection::_build_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);

    auto* heading = new QLabel(tr_text("browser_integration"), this);
    heading->setObjectName(QStringLiteral("browserHeading"));
    layout->addWidget(heading);

    auto* hint = new QLabel(tr_text("browser_extension_hint"), this);
    hint->setObjectName(QStringLiteral("browserHint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    install_btn = new QPushButton(tr_text("install_for_this_user"), this);
    install_btn->setObjectName(QStringLiteral("installButton"));
    install_btn->setAutoDefault(false);
    install_btn->setFixedHeight(INSTALL_BUTTON_HEIGHT);
    connect(install_btn, &QPushButton::clicked, this, &BrowserIntegrationSection::on_install);
    layout->addWidget(install_btn);

    list_ = new QGridLayout();
    list_->setHorizontalSpacing(12);
    list_->setVerticalSpacing(8);
    int row = 0;
    for (const BrowserInfo& info : supported_browsers()) {
        auto* name = new QLabel(QString::fromUtf8(info.name.data(), static_cast<qsizetype>(info.name.size())), this);
        name->setObjectName(QStringLiteral("browserName"));
        auto* state = new QLabel(this);
        state->setObjectName(QStringLiteral("browserState"));
        list_->addWidget(name, row, 0);
        list_->addWidget(state, row, 1);
        state_labels.push_back(state);
        ++row;
    }
    list_->setColumnStretch(1, 1);
    layout->addLayout(list_);
    layout->addStretch();
}

void BrowserIntegrationSection::refresh()
{
    const std::vector<BrowserSetup> status = host_setup_status(system_, registry_.reader.get());
    for (std::size_t i = 0; i < status.size() && i < state_labels.size(); ++i) {
        QLabel* label = state_labels[i];
        label->setText(host_setup_text(status[i].setup));
        label->setToolTip(status[i].manifest.empty() ? QString()
                                                     : QString::fromStdString(path_to_utf8(status[i].manifest)));
        label->setProperty("setup", setup_property(status[i].setup));
        // The property picks the colour: the sheet is applied anew.
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
}

void BrowserIntegrationSection::on_install()
{
    const InstallOutcome outcome = install_for_user(system_, registry_.writer.get());
    refresh();
    if (!outcome.ok()) {
        show_message_box(this, QMessageBox::Critical, install_failure_text(outcome));
    }
}

} // namespace larkspan
