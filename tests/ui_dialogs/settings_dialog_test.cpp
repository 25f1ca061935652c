#include "dialog_test_support.h"

#include "config/config_manager.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"
#include "ui/settings_dialog.h"
#include "ui/style.h"
#include "utils/helper.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace larkspan {
namespace {

using Json = nlohmann::ordered_json;

QString text_of(const char* key)
{
    return QString::fromStdString(i18n()(key));
}

QString qpath(const std::filesystem::path& path)
{
    return QString::fromStdString(path_to_utf8(path));
}

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config_manager().set_multiple(Json{{"download_dir", path_to_utf8(folder.path())},
                                           {"concurrent_tasks", 2},
                                           {"concurrent_segments", 4},
                                           {"max_retries", 3},
                                           {"language", "zh_CN"}});
    }

    static std::string config_file_text() { return test::read_file(config_manager().config_file); }

    test::TempDir folder{"larkspan-settings"};
};

struct OpeningCase {
    Json stored;
    const char* tasks;
    const char* segments;
    int retries;
    int language_index;
};

TEST_F(SettingsDialogTest, OpensWithStoredValuesBounded)
{
    const OpeningCase cases[] = {
        {Json{{"concurrent_tasks", 15}, {"concurrent_segments", 0}, {"max_retries", -3}, {"language", "en_US"}}, "10",
         "1", 0, 1},
        {Json{{"concurrent_tasks", 0}, {"concurrent_segments", 25}, {"max_retries", 11}, {"language", "fr_FR"}}, "1",
         "10", 10, 1},
        {Json{{"concurrent_tasks", "4"}, {"concurrent_segments", 2.9}, {"max_retries", 5}, {"language", "zh_CN"}}, "4",
         "2", 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        config_manager().set_multiple(c.stored);
        SettingsDialog dialog;
        EXPECT_EQ(dialog.tasks_combo->currentText(), QString::fromLatin1(c.tasks));
        EXPECT_EQ(dialog.segments_combo->currentText(), QString::fromLatin1(c.segments));
        EXPECT_EQ(dialog.retries_combo->currentIndex(), c.retries); // item n is n retries
        EXPECT_EQ(dialog.language_combo->currentIndex(), c.language_index);
    }
}

TEST_F(SettingsDialogTest, FolderFieldShowsTheStoredTextUnresolved)
{
    config_manager().set("download_dir", "relative/videos");
    SettingsDialog dialog;
    EXPECT_EQ(dialog.download_dir_input->text(), QStringLiteral("relative/videos"));
    EXPECT_FALSE(std::filesystem::exists("relative/videos")) << "opening creates nothing";
}

TEST_F(SettingsDialogTest, ConfirmWritesAllFiveKeysAsNumbersAndTexts)
{
    config_manager().set_multiple(Json{{"concurrent_tasks", "2"}, {"language", "de_DE"}});
    SettingsDialog dialog;
    dialog.segments_combo->setCurrentText(QStringLiteral("7"));
    dialog.retries_combo->setCurrentText(text_of("unlimited"));

    dialog.confirm_btn->click();

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const Json all = config_manager().get_all();
    EXPECT_EQ(all["download_dir"], path_to_utf8(folder.path()));
    EXPECT_EQ(all["concurrent_tasks"], 2);
    EXPECT_TRUE(all["concurrent_tasks"].is_number_integer()) << "rewritten as a number";
    EXPECT_EQ(all["concurrent_segments"], 7);
    EXPECT_EQ(all["max_retries"], 0);
    EXPECT_TRUE(all["max_retries"].is_number_integer());
    EXPECT_EQ(all["language"], "en_US") << "any language but zh_CN shows and saves as English";
    EXPECT_NE(config_file_text().find("\"concurrent_segments\": 7"), std::string::npos);
}

TEST_F(SettingsDialogTest, ChoosingChineseWritesZhCn)
{
    config_manager().set("language", "en_US");
    SettingsDialog dialog;
    dialog.language_combo->setCurrentIndex(0);
    dialog.on_confirm();
    EXPECT_EQ(config_manager().get("language"), "zh_CN");
}

TEST_F(SettingsDialogTest, AnotherLanguageSaysItTakesEffectAfterRestart)
{
    SettingsDialog dialog;
    const int running = i18n().language() == "zh_CN" ? 0 : 1;
    dialog.language_combo->setCurrentIndex(running);
    EXPECT_TRUE(dialog.restart_hint->isHidden());
    dialog.language_combo->setCurrentIndex(1 - running);
    EXPECT_FALSE(dialog.restart_hint->isHidden());
    EXPECT_EQ(dialog.restart_hint->text(), text_of("restart_to_apply"));
}

TEST_F(SettingsDialogTest, MissingFolderIsRefusedAndNothingIsWritten)
{
    for (const QString& field : {qpath(folder / "gone"), QStringLiteral("~/Downloads"), QString()}) {
        SCOPED_TRACE(field.toStdString());
        const std::string before = config_file_text();
        SettingsDialog dialog;
        dialog.show();
        dialog.download_dir_input->setText(field);
        dialog.tasks_combo->setCurrentText(QStringLiteral("9"));
        test::MessageBoxCatcher catcher;

        dialog.on_confirm();

        ASSERT_EQ(catcher.seen().size(), 1u);
        EXPECT_EQ(catcher.seen()[0].icon, QMessageBox::Warning);
        EXPECT_EQ(catcher.seen()[0].title, text_of("app_title"));
        EXPECT_EQ(catcher.seen()[0].text, text_of("download_dir_not_found"));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.download_dir_input->text(), field);
        EXPECT_EQ(config_manager().get("concurrent_tasks"), 2);
        EXPECT_EQ(config_file_text(), before);
    }
}

TEST_F(SettingsDialogTest, TildeIsARelativePathNotTheHomeFolder)
{
    // The home folder may hold Downloads; the literal "~" folder does not exist.
    std::filesystem::create_directories(folder / "~" / "Downloads");
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    SettingsDialog dialog;
    dialog.download_dir_input->setText(QStringLiteral("~/Downloads"));
    dialog.on_confirm();
    std::filesystem::current_path(old_cwd);

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(config_manager().get("download_dir"), "~/Downloads");
}

// A folder that is there but cannot take a download is refused, saying why
// in plain words; the system's own words go to the log only.
TEST_F(SettingsDialogTest, FolderThatCannotTakeDownloadsIsRefusedSayingWhy)
{
    test::write_file(folder / "a-file", "x");
    // Root may write anywhere on disk, but not into /proc.
    const bool root = ::geteuid() == 0;
    test::TempDir locked("larkspan-locked");
    std::filesystem::permissions(locked.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const struct {
        QString field;
        const char* key;
    } cases[] = {
        // A name longer than any file system allows cannot even be looked at.
        {qpath(folder / std::string(300, 'x')), "download_dir_unreadable"},
        {qpath(folder / "a-file"), "download_dir_not_folder"},
        {root ? QStringLiteral("/proc") : qpath(locked.path()), "download_dir_not_writable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string before = config_file_text();
        SettingsDialog dialog;
        dialog.show();
        dialog.download_dir_input->setText(c.field);
        test::MessageBoxCatcher catcher;

        dialog.on_confirm();

        ASSERT_EQ(catcher.seen().size(), 1u);
        EXPECT_EQ(catcher.seen()[0].icon, QMessageBox::Warning);
        EXPECT_EQ(catcher.seen()[0].text, text_of(c.key));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(config_file_text(), before);
    }
    std::filesystem::permissions(locked.path(), std::filesystem::perms::owner_all);
}

TEST_F(SettingsDialogTest, CloseButtonDiscardsChanges)
{
    const std::string before = config_file_text();
    SettingsDialog dialog;
    dialog.show();
    dialog.download_dir_input->setText(qpath(std::filesystem::temp_directory_path()));
    dialog.tasks_combo->setCurrentText(QStringLiteral("8"));
    dialog.language_combo->setCurrentIndex(1);

    dialog.close_btn->click();

    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(config_file_text(), before);
    EXPECT_EQ(config_manager().get("concurrent_tasks"), 2);
}

TEST_F(SettingsDialogTest, BrowseReplacesTheFieldUnlessCancelled)
{
    SettingsDialog dialog;
    const QString start = dialog.download_dir_input->text();
    QString asked_title, asked_start;
    QString answer = QStringLiteral("/picked/folder");
    dialog.set_directory_chooser([&](QWidget* parent, const QString& title, const QString& start_dir) {
        EXPECT_EQ(parent, &dialog);
        asked_title = title;
        asked_start = start_dir;
        return answer;
    });

    dialog.browse_btn->click();
    EXPECT_EQ(asked_title, text_of("select_download_folder"));
    EXPECT_EQ(asked_start, start);
    EXPECT_EQ(dialog.download_dir_input->text(), QStringLiteral("/picked/folder"));

    answer.clear();
    dialog.browse_btn->click();
    EXPECT_EQ(asked_start, QStringLiteral("/picked/folder"));
    EXPECT_EQ(dialog.download_dir_input->text(), QStringLiteral("/picked/folder"));
}

TEST_F(SettingsDialogTest, WidgetTreeMatchesTheLayout)
{
    SettingsDialog dialog;
    EXPECT_EQ(dialog.size(), QSize(1120, 690));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.windowTitle(), text_of("settings"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_NE(dialog.shell->graphicsEffect(), nullptr);
    EXPECT_EQ(dialog.title_bar->height(), 62);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("heading"))->text(), text_of("general_settings"));
    EXPECT_EQ(dialog.findChild<QFrame*>(QStringLiteral("bottomBar"))->height(), 56);
    EXPECT_EQ(dialog.browse_btn->objectName(), QStringLiteral("browseButton"));
    EXPECT_EQ(dialog.browse_btn->size(), QSize(44, 36));
    EXPECT_EQ(dialog.confirm_btn->objectName(), QStringLiteral("okButton"));
    EXPECT_EQ(dialog.confirm_btn->size(), QSize(148, 38));
    EXPECT_EQ(dialog.confirm_btn->text(), text_of("confirm") + QStringLiteral("  ✓"));
    EXPECT_TRUE(dialog.confirm_btn->icon().isNull());
    EXPECT_EQ(dialog.download_dir_input->objectName(), QStringLiteral("inputField"));
    EXPECT_EQ(dialog.download_dir_input->placeholderText(), QStringLiteral("~/Downloads"));

    for (QComboBox* combo : {dialog.tasks_combo, dialog.segments_combo, dialog.retries_combo, dialog.language_combo}) {
        EXPECT_EQ(combo->objectName(), QStringLiteral("comboField"));
        EXPECT_FALSE(combo->isEditable());
        EXPECT_EQ(combo->height(), 36);
    }
    EXPECT_EQ(dialog.tasks_combo->count(), 10);
    EXPECT_EQ(dialog.tasks_combo->itemText(0), QStringLiteral("1"));
    EXPECT_EQ(dialog.retries_combo->count(), 11);
    // 0 retries is "retry until it works", and says so.
    EXPECT_EQ(dialog.retries_combo->itemText(0), text_of("unlimited"));
    EXPECT_EQ(dialog.retries_combo->itemText(1), QStringLiteral("1"));
    EXPECT_EQ(dialog.language_combo->itemText(0), text_of("simple_chinese"));
    EXPECT_EQ(dialog.language_combo->itemText(1), text_of("english"));

    QStringList texts;
    const auto labels = dialog.findChildren<QWidget*>(QStringLiteral("fieldLabelWidget"));
    ASSERT_FALSE(labels.isEmpty());
    for (const auto* label : labels) {
        EXPECT_EQ(label->width(), labels.front()->width()) << "one column";
        EXPECT_GE(label->width(), 162);
        EXPECT_EQ(label->findChild<QLabel*>(QStringLiteral("fieldLabelIcon")), nullptr);
        texts << label->findChild<QLabel*>(QStringLiteral("fieldLabel"))->text();
    }
    EXPECT_EQ(texts,
              (QStringList{text_of("download_folder"), text_of("concurrent_tasks"), text_of("concurrent_segments"),
                           text_of("max_retries"), text_of("language"), text_of("preferred_quality"),
                           text_of("preferred_languages"), text_of("proxy"), text_of("proxy_sign_in"),
                           text_of("speed_limit"), QString(), text_of("desktop_habits")}));
    EXPECT_EQ(dialog.resume_unfinished_check->text(), text_of("resume_unfinished")); // the last row's own text
}

TEST_F(SettingsDialogTest, DragsByTheTitleBar)
{
    SettingsDialog dialog;
    dialog.move(50, 60);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QPoint start = dialog.pos();
    const QPoint grab = test::global_centre(dialog.title_bar);
    test::send_mouse(&dialog, QEvent::MouseButtonPress, grab);
    test::send_mouse(&dialog, QEvent::MouseMove, grab + QPoint(-20, 35));
    test::send_mouse(&dialog, QEvent::MouseButtonRelease, grab + QPoint(-20, 35));
    EXPECT_EQ(dialog.pos(), start + QPoint(-20, 35));
}

} // namespace
} // namespace larkspan

namespace larkspan {
namespace {

TEST_F(SettingsDialogTest, LanguageListOpensWithEveryItemInView)
{
    // Opened as the main window opens it: under the main window's sheet.
    QWidget main_window;
    main_window.setStyleSheet(main_window_style_sheet());
    SettingsDialog dialog(&main_window);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.language_combo->showPopup();
    QAbstractItemView* view = dialog.language_combo->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0) << "the pop-up is tall enough for both entries";
    EXPECT_GE(view->viewport()->height(), view->sizeHintForRow(0) + view->sizeHintForRow(1));
    dialog.language_combo->hidePopup();
}

// The longest English labels and the manual proxy's rows: every label whole,
// the sign-in row as high as a field, every row inside the dialog's body.
TEST_F(SettingsDialogTest, ManualProxyRowsAndLongLabelsFitInBothLanguages)
{
    const std::string before = i18n().language();
    for (const char* language : {"en_US", "zh_CN"}) {
        SCOPED_TRACE(language);
        i18n().set_language(language);
        config_manager().set_multiple({{"proxy_mode", "manual"}, {"proxy_url", "socks5h://127.0.0.1:1080"}});
        SettingsDialog dialog;
        dialog.show();
        QApplication::processEvents();
        for (auto* label : dialog.findChildren<QLabel*>(QStringLiteral("fieldLabel"))) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->parentWidget()->width())
                << label->text().toStdString();
        }
        EXPECT_TRUE(dialog.proxy_login_row->isVisible());
        EXPECT_GE(dialog.proxy_login_row->height(), 36);
        EXPECT_GE(dialog.proxy_user_input->height(), 36);
        EXPECT_GE(dialog.speed_limit_input->height(), 36);
        const QRect body = dialog.shell->rect();
        for (QWidget* row : std::initializer_list<QWidget*>{dialog.proxy_login_row, dialog.proxy_url_input,
                                                            dialog.speed_limit_input, dialog.resume_unfinished_check}) {
            const QRect at(row->mapTo(dialog.shell, QPoint(0, 0)), row->size());
            EXPECT_TRUE(body.contains(at)) << row->objectName().toStdString();
        }
        const QRect check(dialog.resume_unfinished_check->mapTo(dialog.shell, QPoint(0, 0)),
                          dialog.resume_unfinished_check->size());
        const QWidget* bottom_bar = dialog.findChild<QFrame*>(QStringLiteral("bottomBar"));
        EXPECT_LE(check.bottom(), bottom_bar->mapTo(dialog.shell, QPoint(0, 0)).y()) << "above the bottom bar";
    }
    i18n().set_language(before);
}

} // namespace
} // namespace larkspan
