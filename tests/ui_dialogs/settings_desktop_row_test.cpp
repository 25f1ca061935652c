// The settings dialog's desktop row: the notice when a download ends (on
// unless stored off), the tray icon and closing to it (off unless stored on).
#include "config/config_manager.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"
#include "ui/settings_dialog.h"
#include "utils/helper.h"

#include <QCheckBox>
#include <gtest/gtest.h>

#include <memory>

namespace larkspan {
namespace {

using Json = nlohmann::ordered_json;

TEST(SettingsDesktopRow, OpensWithTheStoredHabitsAndSavesThem)
{
    test::TempDir folder{"larkspan-settings-desktop"};
    config_manager().set_multiple(Json{{"download_dir", path_to_utf8(folder.path())},
                                       {"notify_when_done", nullptr},
                                       {"tray_icon", "yes"},
                                       {"close_to_tray", true}});
    {
        SettingsDialog dialog;
        EXPECT_EQ(dialog.notify_when_done_check->text(), QString::fromStdString(i18n()("notify_when_done")));
        EXPECT_TRUE(dialog.notify_when_done_check->isChecked()) << "on unless stored off";
        EXPECT_FALSE(dialog.tray_icon_check->isChecked()) << "off unless stored on";
        EXPECT_TRUE(dialog.close_to_tray_check->isChecked());
        EXPECT_FALSE(dialog.close_to_tray_check->isEnabled()) << "no closing to a tray icon that is not there";

        dialog.notify_when_done_check->setChecked(false);
        dialog.on_confirm();
    }
    EXPECT_FALSE(config_manager().get_notify_when_done());
    EXPECT_FALSE(config_manager().get_tray_icon());
    EXPECT_FALSE(config_manager().get_close_to_tray()) << "closing to the tray goes with the icon";

    SettingsDialog dialog;
    dialog.tray_icon_check->setChecked(true);
    EXPECT_TRUE(dialog.close_to_tray_check->isEnabled());
    dialog.close_to_tray_check->setChecked(true);
    dialog.notify_when_done_check->setChecked(true);
    dialog.on_confirm();
    EXPECT_TRUE(config_manager().get_notify_when_done());
    EXPECT_TRUE(config_manager().get_tray_icon());
    EXPECT_TRUE(config_manager().get_close_to_tray());
    config_manager().set_multiple(Json{{"tray_icon", false}, {"close_to_tray", false}});
}

} // namespace
} // namespace larkspan
