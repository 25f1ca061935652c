#include "ui/new_download_dialog.h"

#include "config/config_manager.h"
#include "http/proxy_settings.h"
#include "i18n/i18n.h"
#include "ui/address_text.h"
#include "ui/advanced_request_section.h"
#include "ui/dialog_chrome.h"
#include "ui/dialog_style.h"
#include "ui/field_labels.h"
#include "ui/message_box.h"
#include "ui/new_download_dialog_style.h"
#include "ui/presentation_describer.h"
#include "ui/presentation_preview.h"
#include "ui/several_addresses.h"
#include "ui/style.h"
#include "ui/ui_text.h"
#include "utils/helper.h"
#include "utils/ui_fonts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace larkspan {

namespace {

constexpr QSize DIALOG_SIZE(880, 596);
// What the open Advanced section adds to the dialog's height.
constexpr int ADVANCED_HEIGHT = 172;
constexpr int DESCRIBE_DELAY_MS = 400;
constexpr int BOTTOM_BAR_HEIGHT = 34;
constexpr QSize SUFFIX_SIZE(72, 36);
constexpr int STOP_AFTER_WIDTH = 96;
const QString NAME_PLACEHOLDER = QStringLiteral("video_file");
constexpr QSize SEPARATOR_SIZE(1, 160);
constexpr QSize ACTION_BUTTON_SIZE(176, 58);
constexpr QSize ACTION_ICON_SIZE(17, 17);

QPushButton* action_button(const QString& name, const QString& text, const QString& icon_file, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFixedSize(ACTION_BUTTON_SIZE);
    button->setIcon(load_icon(icon_file));
    button->setIconSize(ACTION_ICON_SIZE);
    return button;
}

// Shared by the address, name and stopping-time fields; the last of these then sets a much smaller
// length limit of its own.
QLineEdit* input_field(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("inputField"));
    field->setPlaceholderText(placeholder);
    // One over the limit: Qt cuts what is longer, and a cut address must be
    // seen as too long, not fetched as another one.
    field->setMaxLength(NewDownloadDialog::MAX_ADDRESS_LENGTH + 1);
    return field;
}

// Long prefilled text shows its start, where a name or address says most.
void show_start(QLineEdit* field, const QString& text)
{
    field->setText(text);
    field->setCursorPosition(0);
}

// Selected whole, so a paste replaces it, with the cursor (and the view) at
// its start.
void select_from_start(QLineEdit* field)
{
    const auto length = static_cast<int>(field->text().size());
    // A negative length selects backwards from the end: for 5 characters this is setSelection(5,
    // -5), which covers them all and leaves the cursor at 0.
    field->setSelection(length, -length);
}

// The user's preferred quality and languages; unreadable values count as
// the defaults.
ChoicePreferences stored_preferences()
{
    // A list of tags is taken as well as its text.
    const auto text_setting = [](const char* key) {
        // The empty string is the fallback for a missing key. A value that is neither text nor a
        // list also ends up as empty text.
        const auto value = config_manager().get(key, ConfigManager::Json(""));
        std::string text;
        if (value.is_string()) {
            text = value.get<std::string>();
        } else if (value.is_array()) {
            for (const auto& entry : value) {
                // Each entry is followed by a comma, so ["en", "ja"] becomes "en,ja,". An entry
                // that is not text adds only its comma.
                text += (entry.is_string() ? entry.get<std::string>() : std::string()) + ",";
            }
        }
        return text;
    };
    return parse_choice_preferences(text_setting("preferred_quality"), text_setting("preferred_languages"));
}

// Tests for a null string, not an empty one: a QString that was never set becomes nullopt, while
// one set to "" is passed on as an empty value.
std::optional<std::string> optional_text(const QString& text)
{
    return text.isNull() ? std::nullopt : std::optional<std::string>(text.toStdString());
}

} // namespace

NewDownloadDialog::NewDownloadDialog(QWidget* parent, const QString& m3u8_url, const QString& save_filename,
                                     const QString& site_referer, const QString& page_url,
                                     const std::optional<http::RequestContext>& request_context)
    : QDialog(parent), preferences_(stored_preferences())
{
    blends_ = setup_frameless_dialog(this, tr_text("new_download"), DIALOG_SIZE);
    load_ui_fonts();
    _apply_styles();
    _build_ui();
    new SeveralAddressesFilter(m3u8_input, [this](const QStringList& addresses) { _confirm_several(addresses); });

    this->site_referer = site_referer;
    this->page_url = page_url;
    advanced->set_context(request_context);

    if (!m3u8_url.isEmpty()) {
        show_start(m3u8_input, m3u8_url);
    }
    if (!save_filename.isEmpty()) {
        show_start(filename_input, save_filename);
    }
    // Typing or pasting right after opening goes into the address.
    m3u8_input->setFocus();
}

NewDownloadDialog::~NewDownloadDialog() = default;

void NewDownloadDialog::set_from_browser(HandedPlaylistPtr handed)
{
    handed_ = std::move(handed);
    from_browser_mark->setVisible(true);
    // A read already scheduled for the address goes again, with the text.
    if (!m3u8_input->text().trimmed().isEmpty()) {
        _schedule_describe();
    }
}

HandedPlaylistPtr NewDownloadDialog::handed_playlist() const
{
    const std::string url = with_default_scheme(m3u8_input->text().trimmed().toStdString());
    return handed_text_for(handed_, url) ? handed_ : nullptr;
}

void NewDownloadDialog::_apply_styles()
{
    setStyleSheet(dialog_style_sheet(DialogKind::NewDownload) + new_download_extra_style_sheet());
}

void NewDownloadDialog::_build_ui()
{
    const DialogChrome chrome = build_dialog_chrome(this, tr_text("new_download"), QStringLiteral("download.svg"),
                                                    tr_text("add_m3u8_task"), BOTTOM_BAR_HEIGHT, blends_);
    shell = chrome.shell;
    title_bar = chrome.title_bar;
    close_btn = chrome.close_btn;
    from_browser_mark = new QLabel(tr_text("from_browser"), title_bar);
    from_browser_mark->setObjectName(QStringLiteral("fromBrowserMark"));
    from_browser_mark->setVisible(false);
    // After the title text, before the stretch.
    from_browser_mark->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    static_cast<QHBoxLayout*>(title_bar->layout())->insertWidget(2, from_browser_mark, 0, Qt::AlignVCenter);
    chrome.content_layout->addLayout(_build_body_row());

    describer_ = new PresentationDescriber(this);
    connect(describer_, &PresentationDescriber::described, this, [this](const PresentationDescription& description) {
        preview->show_description(description, preferences_);
    });
    connect(describer_, &PresentationDescriber::failed, preview, &PresentationPreview::show_failure);
    connect(describer_, &PresentationDescriber::variant_duration, preview, &PresentationPreview::set_variant_duration);
    connect(preview, &PresentationPreview::variant_changed, this, [this](const QString& variant_uri) {
        describer_->describe_variant(variant_uri.toStdString(), _describe_request());
    });
    describe_timer = new QTimer(this);
    describe_timer->setSingleShot(true);
    describe_timer->setInterval(DESCRIBE_DELAY_MS);
    connect(describe_timer, &QTimer::timeout, this, &NewDownloadDialog::_describe_now);
}

QHBoxLayout* NewDownloadDialog::_build_body_row()
{
    auto* row = new QHBoxLayout();
    row->setSpacing(22);
    // The stretch factors share the spare width 7 to 3 between the form and the buttons.
    row->addLayout(_build_form_column(), 7);

    auto* separator = new QFrame(shell);
    separator->setObjectName(QStringLiteral("verticalSeparator"));
    separator->setFixedSize(SEPARATOR_SIZE);
    row->addWidget(separator, 0, Qt::AlignTop);

    row->addLayout(_build_button_column(), 3);
    return row;
}

// Labels above their fields: the fields get the column's whole width.
QVBoxLayout* NewDownloadDialog::_build_form_column()
{
    auto* column = new QVBoxLayout();
    column->setSpacing(6);

    column->addWidget(_build_icon_label_widget(QStringLiteral("earth.svg"), tr_text("m3u8_address")));
    m3u8_input = input_field(QStringLiteral("https://example.com/stream.m3u8"), shell);
    connect(m3u8_input, &QLineEdit::textChanged, this, &NewDownloadDialog::on_input_changed);
    // A typed address is complete once the field is left: no need to wait for the pause.
    connect(m3u8_input, &QLineEdit::editingFinished, this, [this] {
        if (describe_timer->isActive()) {
            describe_timer->stop();
            _describe_now();
        }
    });
    column->addWidget(m3u8_input);
    column->addSpacing(2);

    column->addWidget(_build_icon_label_widget(QStringLiteral("file.svg"), tr_text("save_filename")));
    auto* name_row = new QHBoxLayout();
    name_row->setSpacing(12);
    filename_input = input_field(NAME_PLACEHOLDER, shell);
    name_row->addWidget(filename_input);
    auto* suffix = new QLabel(QStringLiteral(".mp4"), shell);
    suffix->setObjectName(QStringLiteral("suffixLabel"));
    suffix->setFixedSize(SUFFIX_SIZE);
    suffix->setAlignment(Qt::AlignCenter);
    name_row->addWidget(suffix);
    column->addLayout(name_row);
    column->addSpacing(2);

    column->addLayout(_build_stop_after_row());
    column->addSpacing(4);

    preview = new PresentationPreview(shell);
    column->addWidget(preview);
    column->addSpacing(4);
    column->addWidget(_build_advanced());
    column->addStretch();
    return column;
}

QHBoxLayout* NewDownloadDialog::_build_stop_after_row()
{
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    QFrame* label = _build_icon_label_widget(QStringLiteral("clock.svg"), tr_text("stop_after"));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(label);
    stop_after_input = input_field(tr_text("stop_after_placeholder"), shell);
    stop_after_input->setFixedWidth(STOP_AFTER_WIDTH);
    stop_after_input->setMaxLength(9); // "100:00:00"
    row->addWidget(stop_after_input);
    stop_after_understood_label = new QLabel(shell);
    stop_after_understood_label->setObjectName(QStringLiteral("stopAfterUnderstood"));
    stop_after_understood_label->setVisible(false);
    row->addWidget(stop_after_understood_label);
    connect(stop_after_input, &QLineEdit::textChanged, this, &NewDownloadDialog::_on_stop_after_edited);
    auto* hint = new QLabel(tr_text("stop_after_hint"), shell);
    hint->setObjectName(QStringLiteral("fieldHint"));
    hint->setWordWrap(true);
    row->addWidget(hint, 1);
    return row;
}

QVBoxLayout* NewDownloadDialog::_build_button_column()
{
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(12);

    confirm_btn = action_button(QStringLiteral("okButton"), tr_text("confirm"), QStringLiteral("check.svg"), shell);
    // Disabled until _update_confirm finds an address and no refusal from the advanced section.
    confirm_btn->setEnabled(false);
    // Makes Enter in a field confirm the dialog.
    confirm_btn->setDefault(true);
    connect(confirm_btn, &QPushButton::clicked, this, &NewDownloadDialog::on_confirm);
    column->addWidget(confirm_btn);

    cancel_btn = action_button(QStringLiteral("cancelButton"), tr_text("cancel"), QStringLiteral("close.svg"), shell);
    // Buttons in a dialog are auto-default unless told otherwise, and a focused one takes over the
    // Enter key. Switching this off leaves the confirm button as the default.
    cancel_btn->setAutoDefault(false);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(cancel_btn);

    column->addStretch();
    return column;
}

QWidget* NewDownloadDialog::_build_advanced()
{
    advanced = new AdvancedRequestSection(shell);
    // A half-typed value is never sent: the read waits until it is complete.
    connect(advanced, &AdvancedRequestSection::changed, this, &NewDownloadDialog::_update_confirm);
    connect(advanced, &AdvancedRequestSection::committed, this, &NewDownloadDialog::_read_again);
    connect(advanced, &AdvancedRequestSection::opened_changed, this, &NewDownloadDialog::_on_advanced_opened);
    return advanced;
}

// Works from the minimum height, which setFixedHeight keeps equal to the real one. Starting from
// 596, opening gives 726 and closing returns to 596. The steps are relative, so opening and
// closing must alternate or the height would drift.
void NewDownloadDialog::_on_advanced_opened(bool open)
{
    // The dialog grows for the section rather than squeezing the lists.
    setFixedHeight(minimumHeight() + (open ? ADVANCED_HEIGHT : -ADVANCED_HEIGHT));
}

QFrame* NewDownloadDialog::_build_icon_label_widget(const QString& icon_file, const QString& text)
{
    return build_icon_label_widget(icon_file, text, shell);
}

void NewDownloadDialog::showEvent(QShowEvent* event)
{
    // The queued call below runs only after control is back in the event loop, when the focus
    // change has done its selecting. With the dialog as its context, it is dropped if the dialog
    // is destroyed first.
    QDialog::showEvent(event);
    // Showing a dialog focuses its field as a Tab would, which selects the
    // whole text and scrolls to its end; afterwards, turn the view round.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m3u8_input->text().isEmpty()) {
                select_from_start(m3u8_input);
            }
            filename_input->setCursorPosition(0);
        },
        Qt::QueuedConnection);
}

// Runs for typed, pasted and prefilled addresses alike.
void NewDownloadDialog::on_input_changed(const QString& text)
{
    _update_confirm();
    _suggest_name(text);
    _schedule_describe();
}

void NewDownloadDialog::_update_confirm()
{
    confirm_btn->setEnabled(!m3u8_input->text().trimmed().isEmpty() && advanced->refusal().isEmpty() &&
                            parse_stop_after(stop_after_input->text()).has_value());
}

void NewDownloadDialog::_on_stop_after_edited(const QString& text)
{
    const QString understood = stop_after_understood(text);
    stop_after_understood_label->setText(understood);
    stop_after_understood_label->setVisible(!understood.isEmpty());
    stop_after_understood_label->setProperty("failure", !parse_stop_after(text).has_value());
    stop_after_understood_label->style()->unpolish(stop_after_understood_label);
    stop_after_understood_label->style()->polish(stop_after_understood_label);
    _update_confirm();
}

// What was read for an earlier address or other values no longer counts.
void NewDownloadDialog::_schedule_describe()
{
    // Comes before the checks, so that a late answer for the old address cannot fill the preview,
    // even when the new input is not worth reading.
    describer_->cancel();
    if (m3u8_input->text().trimmed().isEmpty() || !advanced->refusal().isEmpty()) {
        describe_timer->stop();
        preview->clear();
        return;
    }
    // The preview shows that it is reading from the first edit on. start() on a running timer
    // begins the delay again, so only a pause of 400 ms lets it fire.
    preview->show_reading();
    describe_timer->start();
}

// The same address with other request values: what was shown stays, and
// what was chosen is kept where the new answer still offers it.
void NewDownloadDialog::_read_again()
{
    describer_->cancel();
    describe_timer->stop();
    const QString url = m3u8_input->text().trimmed();
    if (url.isEmpty() || url.size() > MAX_ADDRESS_LENGTH || !advanced->refusal().isEmpty()) {
        return;
    }
    preview->show_rereading();
    describer_->describe(with_default_scheme(url.toStdString()), _describe_request());
}

void NewDownloadDialog::_describe_now()
{
    const QString url = m3u8_input->text().trimmed();
    // Input that cannot be read must still clear the preview, or it would go on showing the
    // reading state set by _schedule_describe.
    if (url.isEmpty() || url.size() > MAX_ADDRESS_LENGTH) {
        preview->clear();
        return;
    }
    describer_->describe(with_default_scheme(url.toStdString()), _describe_request());
}

DescribeRequest NewDownloadDialog::_describe_request() const
{
    return {optional_text(site_referer), advanced->context(), http::proxy_settings_from(config_manager()),
            handed_playlist()};
}

// The suggestion goes into the placeholder and never into the text, so it follows the address
// without overwriting a typed name. If the field stays blank, an empty name is sent on confirming.
void NewDownloadDialog::_suggest_name(const QString& url)
{
    const QString suggested = suggested_save_name(url, QString());
    filename_input->setPlaceholderText(suggested.isEmpty() ? NAME_PLACEHOLDER : suggested);
}

void NewDownloadDialog::on_confirm()
{
    if (confirmed_) {
        return;
    }
    const QString url = m3u8_input->text().trimmed();
    const QString save_name = filename_input->text().trimmed();
    if (url.isEmpty()) {
        show_message_box(this, QMessageBox::Warning, tr_text("m3u8_address_required"));
        return;
    }
    if (url.size() > MAX_ADDRESS_LENGTH) {
        show_message_box(this, QMessageBox::Warning,
                         QString::fromStdString(i18n()("m3u8_address_too_long", {{"max", MAX_ADDRESS_LENGTH}})));
        return;
    }
    auto common = _common_options();
    if (!common) {
        return;
    }
    TaskOptions options = std::move(*common);
    options.choice = preview->choice();
    options.handed_playlist = handed_playlist();
    confirmed_ = true;
    describe_timer->stop();
    describer_->cancel();
    emit task_created(QString::fromStdString(with_default_scheme(url.toStdString())), save_name, site_referer, page_url,
                      options);
    accept();
}

// The window has no frame of its own, so dragging is done here. The drag helper gets the title bar
// and the event first, and what it does not take goes to QDialog.
void NewDownloadDialog::mousePressEvent(QMouseEvent* event)
{
    if (!drag_.press(this, title_bar, event)) {
        QDialog::mousePressEvent(event);
    }
}

void NewDownloadDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!drag_.move(this, event)) {
        QDialog::mouseMoveEvent(event);
    }
}

void NewDownloadDialog::mouseReleaseEvent(QMouseEvent* event)
{
    // The drag ends on any release, and the event is still passed on, whether or not a drag was
    // under way.
    drag_.release();
    QDialog::mouseReleaseEvent(event);
}

} // namespace larkspan
