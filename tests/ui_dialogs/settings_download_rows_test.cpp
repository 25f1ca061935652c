// The settings dialog's rows for the download choice, the proxy and the
// speed limit.
#include "dialog_test_support.h"

#include "config/config_manager.h"
#include "http/proxy_settings.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"
#include "ui/settings_dialog.h"
#include "utils/helper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace larkspan {
namespace {

using Json = nlohmann::ordered_json;

QString text_of(const char* key)
{
    return QString::fromStdString(i18n()(key));
}

class SettingsDownloadRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config_manager().set_multiple(Json{{"download_dir", path_to_utf8(folder.path())},
                                           {"preferred_quality", "best"},
                                           {"preferred_languages", ""},
                                           {"proxy_mode", "system"},
                                           {"proxy_url", ""},
                                           {"proxy_user", ""},
                                           {"proxy_password", ""},
                                           {"speed_limit_kbps", 0}});
    }

    // A dialog whose applied limits are recorded instead of reaching the
    // process's task manager.
    std::unique_ptr<SettingsDialog> make_dialog()
    {
        auto dialog = std::make_unique<SettingsDialog>();
        dialog->set_speed_limit_applier([this](std::uint64_t bytes) { applied = bytes; });
        return dialog;
    }

    test::TempDir folder{"larkspan-settings-rows"};
    std::optional<std::uint64_t> applied;
};

struct OpeningCase {
    Json stored;
    int quality_index;
    QString languages;
    int proxy_index;
    bool proxy_fields_shown;
    QString speed;
    QString unit;
};

TEST_F(SettingsDownloadRowsTest, OpensWithTheStoredValues)
{
    const OpeningCase cases[] = {
        {Json::object(), 0, "", 0, false, "0", "KB/s"},
        {Json{{"preferred_quality", "720p"},
              {"preferred_languages", "de,en-US"},
              {"proxy_mode", "manual"},
              {"proxy_url", "socks5h://127.0.0.1:1080"},
              {"speed_limit_kbps", 2048}},
         4, "de, en-US", 2, true, "2", "MB/s"},
        {Json{{"preferred_quality", "smallest"}, {"proxy_mode", "none"}, {"speed_limit_kbps", 1536}}, 6, "", 1, false,
         "1536", "KB/s"},
        {Json{{"preferred_quality", "huge"}, {"proxy_mode", 3}, {"speed_limit_kbps", "fast"}}, 0, "", 0, false, "0",
         "KB/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        SetUp();
        config_manager().set_multiple(c.stored);
        const auto dialog = make_dialog();
        EXPECT_EQ(dialog->quality_combo->currentIndex(), c.quality_index);
        EXPECT_EQ(dialog->preferred_languages_input->text(), c.languages);
        EXPECT_EQ(dialog->proxy_combo->currentIndex(), c.proxy_index);
        EXPECT_EQ(dialog->proxy_url_input->isHidden(), !c.proxy_fields_shown);
        EXPECT_EQ(dialog->proxy_login_row->isHidden(), !c.proxy_fields_shown);
        EXPECT_EQ(dialog->speed_limit_input->text(), c.speed);
        EXPECT_EQ(dialog->speed_unit_combo->currentText(), c.unit);
    }
}

TEST_F(SettingsDownloadRowsTest, RowsShowTheirChoices)
{
    config_manager().set_multiple(Json{{"proxy_password", "hunter2"}});
    const auto dialog = make_dialog();
    QStringList qualities;
    for (int i = 0; i < dialog->quality_combo->count(); ++i) {
        qualities << dialog->quality_combo->itemText(i);
    }
    const auto up_to = [](const char* height) {
        return QString::fromStdString(i18n()("quality_up_to", {{"height", height}}));
    };
    EXPECT_EQ(qualities, (QStringList{text_of("quality_best"), up_to("2160p"), up_to("1440p"), up_to("1080p"),
                                      up_to("720p"), up_to("480p"), text_of("quality_smallest")}));
    EXPECT_EQ(dialog->proxy_combo->itemText(0), text_of("proxy_system"));
    EXPECT_EQ(dialog->proxy_combo->itemText(2), text_of("proxy_manual"));
    EXPECT_EQ(dialog->proxy_password_input->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->proxy_password_input->text(), QStringLiteral("hunter2")) << "kept when saved again";

    dialog->proxy_combo->setCurrentIndex(2);
    EXPECT_FALSE(dialog->proxy_url_input->isHidden());
    EXPECT_FALSE(dialog->proxy_login_row->isHidden());
    dialog->proxy_combo->setCurrentIndex(1);
    EXPECT_TRUE(dialog->proxy_url_input->isHidden());
    EXPECT_TRUE(dialog->proxy_login_row->isHidden());
}

TEST_F(SettingsDownloadRowsTest, ConfirmSavesWhatWasChosenAndAppliesTheLimitAtOnce)
{
    const auto dialog = make_dialog();
    dialog->quality_combo->setCurrentIndex(3);
    dialog->preferred_languages_input->setText(QStringLiteral(" de , EN-us,, de "));
    dialog->proxy_combo->setCurrentIndex(2);
    dialog->proxy_url_input->setText(QStringLiteral(" socks5h://127.0.0.1:1080 "));
    dialog->proxy_user_input->setText(QStringLiteral("ann"));
    dialog->proxy_password_input->setText(QStringLiteral("s3cret"));
    dialog->speed_limit_input->setText(QStringLiteral("3"));
    dialog->speed_unit_combo->setCurrentIndex(1);

    dialog->confirm_btn->click();

    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    auto& config = config_manager();
    EXPECT_EQ(config.get_preferred_quality(), "1080p");
    EXPECT_EQ(config.get_preferred_languages(), "de,EN-us");
    EXPECT_EQ(http::proxy_settings_from(config),
              (http::ProxySettings{http::ProxyMode::Manual, "socks5h://127.0.0.1:1080", "ann", "s3cret"}));
    EXPECT_EQ(config.get("speed_limit_kbps"), 3072);
    EXPECT_EQ(applied, std::optional<std::uint64_t>(3072u * 1024u));

    // No limit is applied as such too: the running tasks lose theirs.
    const auto again = make_dialog();
    again->speed_limit_input->setText(QString());
    again->proxy_combo->setCurrentIndex(0);
    again->on_confirm();
    EXPECT_EQ(config.get("speed_limit_kbps"), 0);
    EXPECT_EQ(applied, std::optional<std::uint64_t>(0u));
    EXPECT_EQ(http::proxy_settings_from(config).mode, http::ProxyMode::System);
    EXPECT_EQ(http::proxy_settings_from(config).url, "socks5h://127.0.0.1:1080") << "kept for the next Manual";
}

// On unless stored off: absent and unreadable values mean on.
TEST_F(SettingsDownloadRowsTest, ResumeUnfinishedIsACheckBoxThatIsSaved)
{
    for (const auto& [stored, checked] : {std::pair{Json(), true}, std::pair{Json("no"), true},
                                          std::pair{Json(false), false}, std::pair{Json(true), true}}) {
        config_manager().set("resume_unfinished", stored);
        const auto dialog = make_dialog();
        EXPECT_EQ(dialog->resume_unfinished_check->text(), text_of("resume_unfinished"));
        EXPECT_EQ(dialog->resume_unfinished_check->isChecked(), checked) << stored.dump();
    }
    const auto dialog = make_dialog();
    dialog->resume_unfinished_check->setChecked(false);
    dialog->on_confirm();
    EXPECT_EQ(config_manager().get("resume_unfinished"), Json(false));
    EXPECT_FALSE(config_manager().get_resume_unfinished());
}

TEST_F(SettingsDownloadRowsTest, RefusedValuesAreNamedAndNothingIsWritten)
{
    struct Refusal {
        const char* languages;
        int proxy_index;
        const char* proxy_url;
        QString message;
    };
    const auto proxy_refusal = [](const char* url) { return QString::fromStdString(*http::validate_proxy_url(url)); };
    const Refusal cases[] = {
        {"de", 2, "ftp://127.0.0.1:21", proxy_refusal("ftp://127.0.0.1:21")},
        {"de", 2, "http://ann:pw@127.0.0.1:3128", proxy_refusal("http://ann:pw@127.0.0.1:3128")},
        {"de", 2, "", proxy_refusal("")},
        {"de, 1x!", 0, "", QString::fromStdString(i18n()("preferred_languages_invalid", {{"language", "1x!"}}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.languages) + " " + c.proxy_url);
        const Json before = config_manager().get_all();
        const auto dialog = make_dialog();
        dialog->show();
        dialog->preferred_languages_input->setText(QString::fromUtf8(c.languages));
        dialog->proxy_combo->setCurrentIndex(c.proxy_index);
        dialog->proxy_url_input->setText(QString::fromUtf8(c.proxy_url));
        dialog->speed_limit_input->setText(QStringLiteral("100"));
        test::MessageBoxCatcher catcher;

        dialog->on_confirm();

        ASSERT_EQ(catcher.seen().size(), 1u);
        EXPECT_EQ(catcher.seen()[0].icon, QMessageBox::Warning);
        EXPECT_EQ(catcher.seen()[0].text, c.message);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(config_manager().get_all(), before);
        EXPECT_FALSE(applied.has_value());
    }
}

} // namespace
} // namespace larkspan
