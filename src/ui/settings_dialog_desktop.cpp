// The settings dialog's row of desktop habits: the notice when a download
// ends, the tray icon, and closing the window to it.
#include "ui/settings_dialog.h"

#include "config/config_manager.h"
#include "ui/ui_text.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>

namespace larkspan {

namespace {

QCheckBox* settings_check(const char* key, bool checked, QWidget* parent)
{
    auto* check = new QCheckBox(tr_text(key), parent);
    check->setObjectName(QStringLiteral("settingsCheck"));
    check->setChecked(checked);
    return check;
}

} // namespace

QHBoxLayout* SettingsDialog::_build_desktop_row()
{
    const ConfigManager& config = config_manager();
    QHBoxLayout* row = _build_row(tr_text("desktop_habits"));
    notify_when_done_check = settings_check("notify_when_done", config.get_notify_when_done(), shell);
    tray_icon_check = settings_check("show_tray_icon", config.get_tray_icon(), shell);
    close_to_tray_check = settings_check("close_to_tray", config.get_close_to_tray(), shell);
    // Closing to the tray needs the icon to come back by.
    close_to_tray_check->setEnabled(tray_icon_check->isChecked());
    connect(tray_icon_check, &QCheckBox::toggled, close_to_tray_check, &QWidget::setEnabled);
    row->addWidget(notify_when_done_check);
    row->addWidget(tray_icon_check);
    row->addWidget(close_to_tray_check);
    row->addStretch();
    return row;
}

void SettingsDialog::_collect_desktop_settings(nlohmann::ordered_json& updates) const
{
    updates["notify_when_done"] = notify_when_done_check->isChecked();
    updates["tray_icon"] = tray_icon_check->isChecked();
    updates["close_to_tray"] = tray_icon_check->isChecked() && close_to_tray_check->isChecked();
}

} // namespace larkspan
