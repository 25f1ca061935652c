// The settings dialog's rows for what a download takes (quality, languages)
// and how it reaches its servers (proxy, speed limit).
#include "ui/settings_dialog.h"

#include "config/config_manager.h"
#include "http/proxy_settings.h"
#include "m3u8_handler/presentation_choice.h"
#include "ui/message_box.h"
#include "ui/speed_limit_text.h"
#include "ui/ui_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <optional>

namespace larkspan {

namespace {

constexpr int PROXY_COMBO_WIDTH = 150;
constexpr int SPEED_INPUT_WIDTH = 120;
constexpr int SPEED_UNIT_WIDTH = 100;
constexpr int MEGABYTES_INDEX = 1;
// The fields' height: the row is never squeezed below it.
constexpr int LOGIN_ROW_HEIGHT = 36;

// In the order of the quality list.
constexpr std::array QUALITIES = {PreferredQuality::Best,      PreferredQuality::UpTo2160p, PreferredQuality::UpTo1440p,
                                  PreferredQuality::UpTo1080p, PreferredQuality::UpTo720p,  PreferredQuality::UpTo480p,
                                  PreferredQuality::Smallest};
constexpr std::array PROXY_MODES = {http::ProxyMode::System, http::ProxyMode::None, http::ProxyMode::Manual};

QString quality_item(PreferredQuality quality)
{
    switch (quality) {
    case PreferredQuality::Best:
        return tr_text("quality_best");
    case PreferredQuality::Smallest:
        return tr_text("quality_smallest");
    default:
        // "1080p" and so on: the stored text is the height.
        return tr_text("quality_up_to", {{"height", format_preferred_quality(quality)}});
    }
}

template <typename Value, std::size_t N>
int index_of(const std::array<Value, N>& values, Value value)
{
    const auto it = std::find(values.begin(), values.end(), value);
    return it == values.end() ? 0 : static_cast<int>(it - values.begin());
}

// Loose on purpose: a tag the playlists may use ("de", "en-US", "zh_Hans",
// "ger"), not a full BCP 47 check. The first entry that is not one, if any.
std::optional<std::string> first_bad_language(const std::vector<std::string>& languages)
{
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,8}([-_][A-Za-z0-9]{1,8})*$"));
    for (const std::string& language : languages) {
        if (!tag.match(QString::fromStdString(language)).hasMatch()) {
            return language;
        }
    }
    return std::nullopt;
}

} // namespace

QLineEdit* SettingsDialog::_build_line_edit(const QString& text, const QString& placeholder)
{
    auto* edit = new QLineEdit(text, shell);
    edit->setObjectName(QStringLiteral("inputField"));
    edit->setPlaceholderText(placeholder);
    return edit;
}

void SettingsDialog::_build_choice_rows(QVBoxLayout* layout)
{
    auto& config = config_manager();
    QStringList qualities;
    for (const PreferredQuality quality : QUALITIES) {
        qualities << quality_item(quality);
    }
    const auto stored = parse_preferred_quality(config.get_preferred_quality()).value_or(PreferredQuality::Best);
    layout->addLayout(
        _build_combo_row(tr_text("preferred_quality"), quality_combo, qualities, index_of(QUALITIES, stored)));

    QHBoxLayout* languages_row = _build_row(tr_text("preferred_languages"));
    // Shown as typed back: the stored list with a blank after each comma.
    const QString languages =
        QString::fromStdString(config.get_preferred_languages()).split(QLatin1Char(','), Qt::SkipEmptyParts).join(", ");
    preferred_languages_input = _build_line_edit(languages, tr_text("preferred_languages_placeholder"));
    languages_row->addWidget(preferred_languages_input);
    layout->addLayout(languages_row);
}

void SettingsDialog::_build_proxy_rows(QVBoxLayout* layout)
{
    const http::ProxySettings stored = http::proxy_settings_from(config_manager());
    QHBoxLayout* mode_row = _build_combo_row(tr_text("proxy"), proxy_combo,
                                             {tr_text("proxy_system"), tr_text("proxy_none"), tr_text("proxy_manual")},
                                             index_of(PROXY_MODES, stored.mode));
    proxy_combo->setFixedWidth(PROXY_COMBO_WIDTH);
    proxy_url_input = _build_line_edit(QString::fromStdString(stored.url), tr_text("proxy_url_placeholder"));
    mode_row->addWidget(proxy_url_input, 1);
    layout->addLayout(mode_row);

    // The password is kept in config.json, readable by its owner only; the
    // field shows it masked so that saving keeps it.
    proxy_login_row = new QWidget(shell);
    QHBoxLayout* login = _build_row(tr_text("proxy_sign_in"));
    login->setContentsMargins(0, 0, 0, 0);
    proxy_login_row->setLayout(login);
    proxy_login_row->setMinimumHeight(LOGIN_ROW_HEIGHT);
    proxy_user_input = _build_line_edit(QString::fromStdString(stored.user), tr_text("proxy_user"));
    proxy_password_input = _build_line_edit(QString::fromStdString(stored.password), tr_text("proxy_password"));
    proxy_password_input->setEchoMode(QLineEdit::Password);
    login->addWidget(proxy_user_input);
    login->addWidget(proxy_password_input);
    layout->addWidget(proxy_login_row);

    connect(proxy_combo, &QComboBox::currentIndexChanged, this, &SettingsDialog::_show_proxy_fields);
    _show_proxy_fields();
}

void SettingsDialog::_show_proxy_fields()
{
    const bool manual =
        PROXY_MODES[static_cast<std::size_t>(std::max(0, proxy_combo->currentIndex()))] == http::ProxyMode::Manual;
    // Kept in the layout when hidden, so the rows below do not move.
    QSizePolicy policy = proxy_url_input->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    proxy_url_input->setSizePolicy(policy);
    proxy_url_input->setVisible(manual);
    proxy_login_row->setVisible(manual);
}

QHBoxLayout* SettingsDialog::_build_speed_limit_row()
{
    QHBoxLayout* row = _build_row(tr_text("speed_limit"));
    const SpeedLimitShown shown = shown_speed_limit(config_manager().get_speed_limit_kbps());
    speed_limit_input = _build_line_edit(QString::number(shown.number), QStringLiteral("0"));
    speed_limit_input->setValidator(new QIntValidator(0, ConfigManager::MAX_SPEED_LIMIT_KBPS, speed_limit_input));
    speed_limit_input->setFixedWidth(SPEED_INPUT_WIDTH);
    row->addWidget(speed_limit_input);

    speed_unit_combo =
        _build_combo({QStringLiteral("KB/s"), QStringLiteral("MB/s")}, shown.megabytes ? MEGABYTES_INDEX : 0);
    speed_unit_combo->setFixedWidth(SPEED_UNIT_WIDTH);
    row->addWidget(speed_unit_combo);

    auto* hint = new QLabel(tr_text("speed_limit_hint"), shell);
    hint->setObjectName(QStringLiteral("fieldHint"));
    row->addWidget(hint);
    row->addStretch();
    return row;
}

QHBoxLayout* SettingsDialog::_build_resume_row()
{
    QHBoxLayout* row = _build_row(QString());
    resume_unfinished_check = new QCheckBox(tr_text("resume_unfinished"), shell);
    resume_unfinished_check->setObjectName(QStringLiteral("settingsCheck"));
    resume_unfinished_check->setChecked(config_manager().get_resume_unfinished());
    row->addWidget(resume_unfinished_check);
    row->addStretch();
    return row;
}

bool SettingsDialog::_collect_download_settings(nlohmann::ordered_json& updates)
{
    const auto languages = parse_language_list(preferred_languages_input->text().toStdString());
    if (const auto bad = first_bad_language(languages)) {
        show_message_box(this, QMessageBox::Warning, tr_text("preferred_languages_invalid", {{"language", *bad}}));
        return false;
    }
    const http::ProxyMode mode = PROXY_MODES[static_cast<std::size_t>(std::max(0, proxy_combo->currentIndex()))];
    const std::string proxy_url = proxy_url_input->text().trimmed().toStdString();
    if (mode == http::ProxyMode::Manual) {
        if (const auto refusal = http::validate_proxy_url(proxy_url)) {
            show_message_box(this, QMessageBox::Warning, QString::fromStdString(*refusal));
            return false;
        }
    }
    const long long number = speed_limit_input->text().toLongLong();
    const long long kbps = number * (speed_unit_combo->currentIndex() == MEGABYTES_INDEX ? 1024 : 1);

    updates["preferred_quality"] =
        format_preferred_quality(QUALITIES[static_cast<std::size_t>(std::max(0, quality_combo->currentIndex()))]);
    updates["preferred_languages"] = format_language_list(languages);
    updates["proxy_mode"] = std::string(http::proxy_mode_text(mode));
    updates["proxy_url"] = proxy_url;
    updates["proxy_user"] = proxy_user_input->text().toStdString();
    updates["proxy_password"] = proxy_password_input->text().toStdString();
    updates["speed_limit_kbps"] = std::clamp<long long>(kbps, 0, ConfigManager::MAX_SPEED_LIMIT_KBPS);
    updates["resume_unfinished"] = resume_unfinished_check->isChecked();
    return true;
}

} // namespace larkspan
