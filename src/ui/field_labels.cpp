/*
 * Builds the captions of form fields: a holder widget with a row of an optional icon, the text and
 * a stretch. Both builders share label_layout and text_label, so spacing and object names stay
 * alike, and the style sheet finds the parts by those names.
 */
#include "ui/field_labels.h"

#include "ui/style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

namespace larkspan {

namespace {

// The dialogs' style sheet also holds fieldLabelIcon to a width of 18 px; change both together.
constexpr int FIELD_ICON_SIZE = 18;
constexpr int LABEL_SPACING = 8;

QHBoxLayout* label_layout(QWidget* owner)
{
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(LABEL_SPACING);
    return layout;
}

QLabel* text_label(const QString& text, QWidget* owner)
{
    auto* label = new QLabel(text, owner);
    label->setObjectName(QStringLiteral("fieldLabel"));
    return label;
}

} // namespace

QFrame* build_icon_label_widget(const QString& icon_file, const QString& text, QWidget* parent)
{
    auto* widget = new QFrame(parent);
    widget->setObjectName(QStringLiteral("fieldLabelWidget"));
    auto* layout = label_layout(widget);

    auto* icon = new QLabel(widget);
    icon->setObjectName(QStringLiteral("fieldLabelIcon"));
    icon->setPixmap(load_icon_pixmap(icon_file, QSize(FIELD_ICON_SIZE, FIELD_ICON_SIZE)));
    layout->addWidget(icon);
    layout->addWidget(text_label(text, widget));
    // Takes the spare width, so icon and text stay together at the left.
    layout->addStretch();
    return widget;
}

QWidget* build_label_widget(const QString& text, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("fieldLabelWidget"));
    auto* layout = label_layout(widget);
    layout->addWidget(text_label(text, widget));
    layout->addStretch();
    return widget;
}

} // namespace larkspan
