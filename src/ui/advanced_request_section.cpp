#include "ui/advanced_request_section.h"

#include "ui/elided_label.h"
#include "ui/ui_text.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace larkspan {

namespace {

constexpr int HEADERS_HEIGHT = 46;
constexpr qsizetype MAX_SHOWN_DOMAINS = 3;

std::optional<std::string> value_of(const QLineEdit* field)
{
    const QString text = field->text().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString());
}

QLineEdit* line_field(QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("inputField"));
    return field;
}

QLabel* labelled(const char* key, QWidget* parent)
{
    auto* label = new QLabel(tr_text(key), parent);
    label->setObjectName(QStringLiteral("previewCaption"));
    return label;
}

} // namespace

AdvancedRequestSection::AdvancedRequestSection(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    toggle_btn = new QPushButton(tr_text("advanced"), this);
    toggle_btn->setObjectName(QStringLiteral("advancedToggle"));
    toggle_btn->setCheckable(true);
    toggle_btn->setAutoDefault(false);
    toggle_btn->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    column->addWidget(toggle_btn, 0, Qt::AlignLeft);
    _build_body();
    column->addWidget(body);
    _show_open(false);
    connect(toggle_btn, &QPushButton::toggled, this, [this](bool open) {
        _show_open(open);
        emit opened_changed(open);
    });
}

// User-Agent and Cookie side by side, the headers box below them: the
// section adds little height to the dialog.
void AdvancedRequestSection::_build_body()
{
    body = new QWidget(this);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    user_agent_input = line_field(body);
    cookie_input = line_field(body);
    referer_input = line_field(body);
    scoped_cookies_label = new ElidedLabel(body);
    scoped_cookies_label->setObjectName(QStringLiteral("scopedCookiesLabel"));
    // Its text may be long: it takes the room the fields leave, elided.
    scoped_cookies_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scoped_cookies_label->setVisible(false);
    headers_input = new QPlainTextEdit(body);
    headers_input->setObjectName(QStringLiteral("headersField"));
    headers_input->setPlaceholderText(tr_text("advanced_headers_placeholder"));
    headers_input->setFixedHeight(HEADERS_HEIGHT);
    headers_input->setTabChangesFocus(true);
    grid->addWidget(labelled("advanced_user_agent", body), 0, 0);
    grid->addWidget(user_agent_input, 0, 1);
    grid->addWidget(labelled("advanced_cookie", body), 0, 2);
    grid->addWidget(cookie_input, 0, 3);
    grid->addWidget(labelled("advanced_referer", body), 1, 0);
    grid->addWidget(referer_input, 1, 1);
    grid->addWidget(scoped_cookies_label, 1, 2, 1, 2);
    grid->addWidget(labelled("advanced_headers", body), 2, 0, Qt::AlignTop);
    grid->addWidget(headers_input, 2, 1, 1, 3);
    refusal_label = new QLabel(body);
    refusal_label->setObjectName(QStringLiteral("previewStatus"));
    refusal_label->setProperty("failure", true);
    refusal_label->setWordWrap(true);
    refusal_label->setVisible(false);
    grid->addWidget(refusal_label, 3, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    connect(user_agent_input, &QLineEdit::textChanged, this, &AdvancedRequestSection::_validate);
    connect(cookie_input, &QLineEdit::textChanged, this, &AdvancedRequestSection::_validate);
    connect(referer_input, &QLineEdit::textChanged, this, &AdvancedRequestSection::_validate);
    connect(headers_input, &QPlainTextEdit::textChanged, this, &AdvancedRequestSection::_validate);
}

void AdvancedRequestSection::set_context(const std::optional<http::RequestContext>& context)
{
    scoped_cookies_ = context && context->cookies && !context->cookies->empty() ? context->cookies : nullptr;
    _show_scoped_cookies();
    const auto show = [](QLineEdit* field, const std::optional<std::string>& value) {
        field->setText(value ? QString::fromStdString(*value) : QString());
        field->setCursorPosition(0); // long values show their start
    };
    show(user_agent_input, context ? context->user_agent : std::nullopt);
    show(cookie_input, context ? context->cookie : std::nullopt);
    show(referer_input, context ? context->referer : std::nullopt);
    headers_input->setPlainText(context ? QString::fromStdString(http::format_header_lines(context->headers))
                                        : QString());
    _validate();
    if (context && !context->empty()) {
        set_open(true);
    }
}

// Where they go, never what they hold.
void AdvancedRequestSection::_show_scoped_cookies()
{
    const std::size_t count = scoped_cookies_ ? scoped_cookies_->size() : 0;
    QStringList domains;
    for (std::size_t i = 0; i < count; ++i) {
        const QString domain = QString::fromStdString((*scoped_cookies_)[i].domain);
        if (!domains.contains(domain)) {
            domains << domain;
        }
    }
    if (domains.size() > MAX_SHOWN_DOMAINS) {
        domains = domains.mid(0, MAX_SHOWN_DOMAINS) << QStringLiteral("…");
    }
    scoped_cookies_label->setText(
        tr_text("advanced_scoped_cookies", {{"count", static_cast<long long>(count)},
                                            {"domains", domains.join(QStringLiteral(", ")).toStdString()}}));
    scoped_cookies_label->setVisible(count > 0);
}

bool AdvancedRequestSection::is_open() const
{
    return toggle_btn->isChecked();
}

void AdvancedRequestSection::set_open(bool open)
{
    toggle_btn->setChecked(open); // toggled (only on a change) runs _show_open
}

void AdvancedRequestSection::_show_open(bool open)
{
    toggle_btn->setText(tr_text("advanced") + (open ? QStringLiteral("  ▾") : QStringLiteral("  ▸")));
    body->setVisible(open);
}

std::optional<http::RequestContext> AdvancedRequestSection::context() const
{
    return context_;
}

void AdvancedRequestSection::_validate()
{
    refusal_.clear();
    context_.reset();
    try {
        http::RequestContext context =
            http::make_request_context(value_of(user_agent_input), value_of(cookie_input), value_of(referer_input),
                                       headers_input->toPlainText().toStdString());
        context.cookies = scoped_cookies_;
        if (auto refusal = http::validate(context)) {
            throw http::RequestContextRefused(*refusal);
        }
        if (!context.empty()) {
            context_ = std::move(context);
        }
    } catch (const http::RequestContextRefused& e) {
        refusal_ = QString::fromStdString(e.what());
    }
    refusal_label->setText(refusal_);
    refusal_label->setVisible(!refusal_.isEmpty());
    emit changed();
}

} // namespace larkspan
