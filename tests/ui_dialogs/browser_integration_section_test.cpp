#include "dialog_test_support.h"

#include "browser_integration/host_manifest.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"
#include "ui/browser_integration_section.h"
#include "ui/settings_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;

namespace larkspan {
namespace {

QString text_of(const char* key)
{
    return QString::fromStdString(i18n()(key));
}

class BrowserIntegrationSectionTest : public ::testing::Test {
protected:
    BrowserIntegrationSectionTest()
    {
        test::write_file(host_program, "#!/bin/sh\n");
        system.os = OsKind::Other;
        system.env = [](const std::string&) { return std::optional<std::string>(); };
        system.home = home.path();
        system.host_program = host_program;
    }

    static QStringList states(const BrowserIntegrationSection& section)
    {
        QStringList out;
        for (const QLabel* label : section.state_labels) {
            out << label->text();
        }
        return out;
    }

    test::TempDir home{"larkspan-section-home"};
    test::TempDir programs{"larkspan-section-programs"};
    fs::path host_program = programs.path() / "larkspan-host";
    IntegrationSystem system;
};

TEST_F(BrowserIntegrationSectionTest, InstallButtonSetsUpEveryBrowserAndTheListFollows)
{
    BrowserIntegrationSection section(system, {});
    EXPECT_EQ(states(section), QStringList(5, text_of("browser_not_set_up")));
    EXPECT_EQ(section.install_btn->text(), text_of("install_for_this_user"));

    test::MessageBoxCatcher boxes;
    section.install_btn->click();
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_EQ(states(section), QStringList(5, text_of("browser_set_up_for_user")));
    EXPECT_EQ(test::read_file(home.path() / ".config/chromium/NativeMessagingHosts/io.larkspan.larkspan.json"),
              host_manifest_json(ManifestKind::Chromium, host_program.string()));
    EXPECT_EQ(test::read_file(home.path() / ".mozilla/native-messaging-hosts/io.larkspan.larkspan.json"),
              host_manifest_json(ManifestKind::Firefox, host_program.string()));

    // The program moved away: a fresh look says so.
    fs::remove(host_program);
    section.refresh();
    EXPECT_EQ(states(section), QStringList(5, text_of("browser_host_missing")));
}

TEST_F(BrowserIntegrationSectionTest, AFailedInstallNamesItsCause)
{
    // A file where Chrome's folder would go.
    test::write_file(home.path() / ".config/google-chrome", "");
    BrowserIntegrationSection section(system, {});
    test::MessageBoxCatcher boxes;
    section.install_btn->click();
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
    const QString manifest = QString::fromStdString(
        (home.path() / ".config/google-chrome/NativeMessagingHosts/io.larkspan.larkspan.json").string());
    EXPECT_TRUE(boxes.seen()[0].text.contains(manifest)) << boxes.seen()[0].text.toStdString();
    // What was written before the failure shows.
    EXPECT_EQ(states(section)[0], text_of("browser_set_up_for_user"));
    EXPECT_EQ(states(section)[1], text_of("browser_not_set_up"));

    fs::remove(host_program);
    section.install_btn->click();
    ASSERT_EQ(boxes.seen().size(), 2u);
    EXPECT_EQ(boxes.seen()[1].text,
              QString::fromStdString(i18n()("browser_host_program_not_found", {{"path", host_program.string()}})));
}

TEST_F(BrowserIntegrationSectionTest, SettingsDialogShowsThePanel)
{
    SettingsDialog dialog;
    ASSERT_NE(dialog.browser_section, nullptr);
    EXPECT_EQ(dialog.browser_section->state_labels.size(), 5u);
    EXPECT_EQ(dialog.browser_section->findChild<QLabel*>(QStringLiteral("browserHeading"))->text(),
              text_of("browser_integration"));
}

} // namespace
} // namespace larkspan
