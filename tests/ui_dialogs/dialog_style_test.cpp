#include "ui/dialog_style.h"
#include "ui/new_download_dialog.h"
#include "ui/settings_dialog.h"
#include "ui/style.h"
#include "utils/ui_fonts.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace larkspan {
namespace {

// Selectors that only one dialog's sheet carries.
const char* const NEW_DOWNLOAD_ONLY[] = {"#verticalSeparator", "#suffixLabel", "#cancelButton", "#okButton:disabled"};
const char* const SETTINGS_ONLY[] = {"#browseButton"};

TEST(DialogStyle, EachSheetCarriesItsOwnRulesOnly)
{
    const QString& nd = dialog_style_template(DialogKind::NewDownload);
    const QString& st = dialog_style_template(DialogKind::Settings);
    for (const char* selector : NEW_DOWNLOAD_ONLY) {
        EXPECT_TRUE(nd.contains(QLatin1String(selector))) << selector;
        EXPECT_FALSE(st.contains(QLatin1String(selector))) << selector;
    }
    for (const char* selector : SETTINGS_ONLY) {
        EXPECT_FALSE(nd.contains(QLatin1String(selector))) << selector;
        EXPECT_TRUE(st.contains(QLatin1String(selector))) << selector;
    }
    for (const char* shared :
         {"QFrame#dialogShell", "QFrame#titleBar", "QFrame#bottomBar", "QFrame#contentPanel", "QLineEdit#inputField",
          "QPushButton#okButton", "QPushButton#titleCloseButton", "QComboBox#comboField QAbstractItemView::item",
          "QCheckBox::indicator:checked", "QListWidget#trackList::indicator"}) {
        EXPECT_TRUE(nd.contains(QLatin1String(shared))) << shared;
        EXPECT_TRUE(st.contains(QLatin1String(shared))) << shared;
    }
    for (const char* token : {"__DOWN_ARROW_PATH__", "__CHECK_MARK_PATH__"}) {
        EXPECT_TRUE(nd.contains(QLatin1String(token))) << token;
        EXPECT_TRUE(st.contains(QLatin1String(token))) << token;
    }
}

TEST(DialogStyle, DisabledConfirmRuleFollowsItsHoverRule)
{
    const QString& nd = dialog_style_template(DialogKind::NewDownload);
    const auto hover = nd.indexOf(QLatin1String("QPushButton#okButton:hover"));
    const auto disabled = nd.indexOf(QLatin1String("QPushButton#okButton:disabled"));
    ASSERT_GE(hover, 0);
    EXPECT_GT(disabled, hover);
}

TEST(DialogStyle, OnlyTheNewDownloadConfirmIsPaddedLeft)
{
    const QRegularExpression ok_rule(QStringLiteral(R"(QPushButton#okButton \{[^}]*\})"));
    const QString nd_rule = ok_rule.match(dialog_style_template(DialogKind::NewDownload)).captured();
    const QString st_rule = ok_rule.match(dialog_style_template(DialogKind::Settings)).captured();
    EXPECT_TRUE(nd_rule.contains(QLatin1String("padding-left: 8px")));
    EXPECT_FALSE(st_rule.contains(QLatin1String("padding-left")));
}

TEST(DialogStyle, SheetsSetOnTheDialogsHaveEveryTokenReplaced)
{
    NewDownloadDialog new_download;
    SettingsDialog settings;
    for (const QString& sheet : {new_download.styleSheet(), settings.styleSheet()}) {
        EXPECT_FALSE(sheet.contains(QLatin1String("__UI_FONT_FAMILY__")));
        EXPECT_FALSE(sheet.contains(QLatin1String("__DOWN_ARROW_PATH__")));
        EXPECT_FALSE(sheet.contains(QLatin1String("__CHECK_MARK_PATH__")));
        EXPECT_TRUE(sheet.contains(QStringLiteral("font-family: ") + get_ui_font_css()));
    }
    EXPECT_EQ(settings.styleSheet(), dialog_style_sheet(DialogKind::Settings));
    const QString arrow = style_sheet_path(icon_path(QStringLiteral("down.svg")));
    EXPECT_TRUE(settings.styleSheet().contains(QStringLiteral("url(\"%1\")").arg(arrow)));
    EXPECT_FALSE(arrow.contains(QLatin1Char('\\')));
}

} // namespace
} // namespace larkspan
