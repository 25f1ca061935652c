#include "i18n/qt_translations.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

using namespace larkspan;

namespace {

QString qt_ok_text()
{
    return QCoreApplication::translate("QPlatformTheme", "OK");
}

} // namespace

TEST(QtTranslations, ChineseInterfaceGetsQtsOwnTextsInChinese)
{
    ASSERT_EQ(qt_ok_text(), QStringLiteral("OK"));
    {
        QObject owner;
        ASSERT_TRUE(install_qt_translations("zh_CN", &owner));
        EXPECT_EQ(qt_ok_text(), QStringLiteral("确定"));
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        // The folder chooser's type column, which Qt's catalogue leaves English.
        EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
                  QStringLiteral("文件夹"));
        EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "%1 File").arg(QStringLiteral("mp4")),
                  QStringLiteral("mp4 文件"));
    }
    EXPECT_EQ(qt_ok_text(), QStringLiteral("OK")) << "the translator leaves with its owner";
}

TEST(QtTranslations, EnglishOrAMissingCatalogueKeepsQtsEnglish)
{
    QObject owner;
    EXPECT_FALSE(install_qt_translations("en_US", &owner));
    EXPECT_FALSE(install_qt_translations("zh_CN", &owner, QStringLiteral("/nonexistent")));
    EXPECT_TRUE(owner.children().isEmpty());
    EXPECT_EQ(qt_ok_text(), QStringLiteral("OK"));
}
