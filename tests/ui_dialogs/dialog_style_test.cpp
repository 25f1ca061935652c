#include "m3u8_handler/presentation_description.h"
#include "ui/dialog_style.h"
#include "ui/new_download_dialog.h"
#include "ui/presentation_preview.h"
#include "ui/settings_dialog.h"
#include "ui/style.h"
#include "utils/ui_fonts.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QTest>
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

// The drop-down opens a plain list that shows every entry (the style's
// menu-like pop-up hid one behind white scroll strips).
TEST(DialogStyle, TheQualityListShowsEveryEntry)
{
    NewDownloadDialog dialog;
    const auto description = describe_playlist("#EXTM3U\n"
                                               "#EXT-X-STREAM-INF:BANDWIDTH=5200000,RESOLUTION=1920x1080\n1080.m3u8\n"
                                               "#EXT-X-STREAM-INF:BANDWIDTH=2800000,RESOLUTION=1280x720\n720.m3u8\n"
                                               "#EXT-X-STREAM-INF:BANDWIDTH=1200000,RESOLUTION=854x480\n480.m3u8\n",
                                               "https://cdn.test/master.m3u8");
    {
        const QSignalBlocker quiet(dialog.preview); // nothing is fetched
        dialog.preview->show_description(description, {});
    }
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QComboBox* box = dialog.preview->quality_box;
    ASSERT_EQ(box->count(), 3);
    QStyleOptionComboBox option;
    option.initFrom(box);
    EXPECT_EQ(box->style()->styleHint(QStyle::SH_ComboBox_Popup, &option, box), 0) << "a list, not a menu";
    EXPECT_NE(qobject_cast<QStyledItemDelegate*>(box->itemDelegate()), nullptr) << "drawn by the sheet's item rules";

    box->showPopup();
    QTest::qWait(50);
    QAbstractItemView* view = box->view();
    ASSERT_TRUE(view->isVisible());
    for (int row = 0; row < box->count(); ++row) {
        const QRect item = view->visualRect(view->model()->index(row, 0));
        EXPECT_TRUE(view->viewport()->rect().contains(item)) << "entry " << row << " is cut or hidden";
    }
    box->hidePopup();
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
