#include "ui/settings_dialog.h"

#include "config/config_manager.h"
#include "constants/constants.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "ui/browser_integration_section.h"
#include "ui/dialog_chrome.h"
#include "ui/dialog_style.h"
#include "ui/field_labels.h"
#include "ui/folder_check.h"
#include "ui/folder_chooser.h"
#include "ui/message_box.h"
#include "ui/style.h"
#include "ui/themed_controls.h"
#include "ui/ui_text.h"
#include "utils/helper.h"
#include "utils/system_error_text.h"
#include "utils/ui_fonts.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace larkspan {

namespace {

// Wide enough for the browser panel beside the rows, with labels as long as
// "Audio and subtitle languages" and the manual proxy's two fields; high
// enough for twelve rows and still on a 768-pixel screen.
constexpr QSize DIALOG_SIZE(1120, 690);
constexpr int BROWSER_PANEL_WIDTH = 330;
constexpr int BOTTOM_BAR_HEIGHT = 56;
constexpr int FIELD_LABEL_WIDTH = 162; // the least; longer labels widen the column
constexpr int FIELD_LABEL_MAX_WIDTH = 320;
constexpr int FIELD_HEIGHT = 36;
constexpr QSize BROWSE_BUTTON_SIZE(44, 36);
constexpr QSize BROWSE_ICON_SIZE(18, 18);
constexpr QSize CONFIRM_BUTTON_SIZE(148, 38);

const char* const ZH_CN = "zh_CN";
const char* const EN_US = "en_US";

QStringList number_items(int first, int last)
{
    QStringList items;
    for (int n = first; n <= last; ++n) {
        items << QString::number(n);
    }
    return items;
}

// The stored text, unchanged; when the store holds no text, the folder that
// get_download_dir falls back to.
QString stored_download_dir()
{
    const auto fallback = consts().DEFAULT_CONFIG.value("download_dir", nlohmann::ordered_json(""));
    const auto value = config_manager().get("download_dir", fallback);
    const auto& text = value.is_string() ? value : fallback;
    return QString::fromStdString(text.is_string() ? text.get<std::string>() : std::string());
}

// Every list's items are its numbers in order from `first`; the texts may
// say it otherwise ("Unlimited" for 0 retries).
int selected_number(const QComboBox* combo, int first)
{
    if (combo->currentIndex() >= 0) {
        return first + combo->currentIndex();
    }
    bool ok = false;
    const int value = combo->currentText().toInt(&ok);
    if (!ok) {
        throw std::runtime_error("invalid choice: " + combo->currentText().toStdString());
    }
    return value;
}

} // namespace

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent), directory_chooser_(choose_folder)
{
    blends_ = setup_frameless_dialog(this, tr_text("settings"), DIALOG_SIZE);
    load_ui_fonts();
    _apply_styles();
    _build_ui();
}

void SettingsDialog::set_directory_chooser(DirectoryChooser chooser)
{
    directory_chooser_ = std::move(chooser);
}

void SettingsDialog::set_speed_limit_applier(SpeedLimitApplier applier)
{
    speed_limit_applier_ = std::move(applier);
}

void SettingsDialog::_apply_styles()
{
    setStyleSheet(dialog_style_sheet(DialogKind::Settings));
}

void SettingsDialog::_build_ui()
{
    const DialogChrome chrome = build_dialog_chrome(this, tr_text("settings"), QStringLiteral("setting.svg"),
                                                    tr_text("general_settings"), BOTTOM_BAR_HEIGHT, blends_);
    shell = chrome.shell;
    title_bar = chrome.title_bar;
    close_btn = chrome.close_btn;

    // Twelve rows: a little less air between them keeps the proxy's sign-in
    // row whole on a 768-pixel screen.
    chrome.content_layout->setSpacing(6);
    // The settings' rows on the left, the browser panel on the right.
    auto* columns = new QHBoxLayout();
    columns->setSpacing(20);
    auto* rows = new QVBoxLayout();
    rows->setSpacing(6);
    columns->addLayout(rows, 1);
    browser_section = new BrowserIntegrationSection(shell);
    browser_section->setFixedWidth(BROWSER_PANEL_WIDTH);
    columns->addWidget(browser_section);
    chrome.content_layout->addLayout(columns, 1);
    auto& config = config_manager();
    rows->addLayout(_build_folder_row());
    rows->addLayout(_build_combo_row(tr_text("concurrent_tasks"), tasks_combo, number_items(1, 10),
                                     config.get_concurrent_tasks() - 1));
    rows->addLayout(_build_combo_row(tr_text("concurrent_segments"), segments_combo, number_items(1, 10),
                                     config.get_concurrent_segments() - 1));
    // 0 retries means "retry until it works", not "never retry".
    QStringList retries = number_items(0, 10);
    retries[0] = tr_text("unlimited");
    rows->addLayout(_build_combo_row(tr_text("max_retries"), retries_combo, retries, config.get_max_retries()));
    QHBoxLayout* language_row =
        _build_combo_row(tr_text("language"), language_combo, {tr_text("simple_chinese"), tr_text("english")},
                         config.get_language() == ZH_CN ? 0 : 1);
    restart_hint = new QLabel(tr_text("restart_to_apply"), shell);
    restart_hint->setObjectName(QStringLiteral("fieldHint"));
    language_row->addWidget(restart_hint);
    rows->addLayout(language_row);
    // The running interface keeps the language it started with.
    const int running_index = i18n().language() == ZH_CN ? 0 : 1;
    const auto show_hint = [this, running_index](int index) { restart_hint->setVisible(index != running_index); };
    connect(language_combo, &QComboBox::currentIndexChanged, this, show_hint);
    show_hint(language_combo->currentIndex());
    _build_choice_rows(rows);
    _build_proxy_rows(rows);
    rows->addLayout(_build_speed_limit_row());
    rows->addLayout(_build_resume_row());
    rows->addLayout(_build_desktop_row());
    rows->addStretch();
    _fit_field_labels();
    _build_bottom_bar(chrome.bottom_bar);
}

// One column for every label, as wide as the longest one needs: a label is
// never cut ("Interface langua").
void SettingsDialog::_fit_field_labels()
{
    int width = FIELD_LABEL_WIDTH;
    for (QWidget* label : field_labels_) {
        label->ensurePolished();
        for (QLabel* text : label->findChildren<QLabel*>()) {
            text->ensurePolished();
        }
        width = std::max(width, label->sizeHint().width());
    }
    width = std::min(width, FIELD_LABEL_MAX_WIDTH);
    for (QWidget* label : field_labels_) {
        label->setFixedWidth(width);
    }
}

QHBoxLayout* SettingsDialog::_build_row(const QString& label_text)
{
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    QWidget* label = _build_label_widget(label_text);
    label->setFixedWidth(FIELD_LABEL_WIDTH);
    field_labels_.push_back(label);
    row->addWidget(label);
    return row;
}

QHBoxLayout* SettingsDialog::_build_folder_row()
{
    QHBoxLayout* row = _build_row(tr_text("download_folder"));

    download_dir_input = new QLineEdit(stored_download_dir(), shell);
    download_dir_input->setObjectName(QStringLiteral("inputField"));
    download_dir_input->setPlaceholderText(QStringLiteral("~/Downloads"));
    row->addWidget(download_dir_input);

    browse_btn = new QPushButton(shell);
    browse_btn->setObjectName(QStringLiteral("browseButton"));
    browse_btn->setAutoDefault(false);
    browse_btn->setFixedSize(BROWSE_BUTTON_SIZE);
    browse_btn->setIcon(load_icon(QStringLiteral("folder-open.svg")));
    browse_btn->setIconSize(BROWSE_ICON_SIZE);
    connect(browse_btn, &QPushButton::clicked, this, &SettingsDialog::on_browse_download_dir);
    row->addWidget(browse_btn);
    return row;
}

QHBoxLayout* SettingsDialog::_build_combo_row(const QString& label_text, QComboBox*& combo, const QStringList& items,
                                              int current_index)
{
    QHBoxLayout* row = _build_row(label_text);
    combo = _build_combo(items, current_index);
    row->addWidget(combo);
    return row;
}

QComboBox* SettingsDialog::_build_combo(const QStringList& items, int current_index)
{
    auto* combo = new QComboBox(shell);
    combo->setObjectName(QStringLiteral("comboField"));
    combo->setEditable(false);
    combo->setFixedHeight(FIELD_HEIGHT);
    theme_combo(combo);
    combo->addItems(items);
    combo->setCurrentIndex(current_index);
    return combo;
}

void SettingsDialog::_build_bottom_bar(QFrame* bottom_bar)
{
    auto* layout = new QHBoxLayout(bottom_bar);
    layout->setContentsMargins(24, 10, 24, 10);
    layout->setSpacing(12);
    layout->addStretch();

    confirm_btn = new QPushButton(tr_text("confirm") + QStringLiteral("  ✓"), bottom_bar);
    confirm_btn->setObjectName(QStringLiteral("okButton"));
    confirm_btn->setDefault(true);
    confirm_btn->setFixedSize(CONFIRM_BUTTON_SIZE);
    connect(confirm_btn, &QPushButton::clicked, this, &SettingsDialog::on_confirm);
    layout->addWidget(confirm_btn);
}

QWidget* SettingsDialog::_build_label_widget(const QString& text)
{
    return build_label_widget(text, shell);
}

void SettingsDialog::on_browse_download_dir()
{
    const QString chosen = directory_chooser_(this, tr_text("select_download_folder"), download_dir_input->text());
    if (!chosen.isEmpty()) {
        download_dir_input->setText(chosen);
    }
}

void SettingsDialog::on_confirm()
{
    try {
        _save_settings();
    } catch (const std::exception& e) {
        get_logger("SettingsDialog")->error("保存设置失败: {}", e.what());
        show_message_box(this, QMessageBox::Critical,
                         QString::fromStdString(i18n()("save_settings_failed", {{"error", exception_text(e)}})));
    }
}

void SettingsDialog::_save_settings()
{
    const QString folder = download_dir_input->text();
    // An empty field would name the working directory: refused as missing.
    const FolderCheck check = folder.isEmpty() ? FolderCheck{FolderProblem::MISSING, {}}
                                               : check_download_folder(path_from_utf8(folder.toStdString()));
    if (check.problem != FolderProblem::NONE) {
        get_logger("SettingsDialog")->warn("下载目录不可用: {} {}", folder.toStdString(), check.detail);
        show_message_box(this, QMessageBox::Warning, tr_text(folder_problem_key(check.problem)));
        return;
    }
    nlohmann::ordered_json updates = nlohmann::ordered_json::object();
    updates["download_dir"] = folder.toStdString();
    updates["concurrent_tasks"] = selected_number(tasks_combo, 1);
    updates["concurrent_segments"] = selected_number(segments_combo, 1);
    updates["max_retries"] = selected_number(retries_combo, 0);
    updates["language"] = language_combo->currentIndex() == 0 ? ZH_CN : EN_US;
    if (!_collect_download_settings(updates)) {
        return;
    }
    _collect_desktop_settings(updates);
    config_manager().set_multiple(updates);
    if (speed_limit_applier_)
        speed_limit_applier_(static_cast<std::uint64_t>(config_manager().get_speed_limit_kbps()) * 1024);
    accept();
}

void SettingsDialog::mousePressEvent(QMouseEvent* event)
{
    if (!drag_.press(this, title_bar, event)) {
        QDialog::mousePressEvent(event);
    }
}

void SettingsDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!drag_.move(this, event)) {
        QDialog::mouseMoveEvent(event);
    }
}

void SettingsDialog::mouseReleaseEvent(QMouseEvent* event)
{
    drag_.release();
    QDialog::mouseReleaseEvent(event);
}

} // namespace larkspan
