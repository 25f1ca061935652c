#include "ui/ui_text.h"

namespace larkspan {

QString tr_text(const std::string& key, const I18nNamedArgs& args)
{
    return QString::fromStdString(i18n()(key, args));
}

QString labelled(const std::string& label_key, const QString& value)
{
    return tr_text(label_key) + tr_text("label_separator") + value;
}

QString qstring_from_optional(const std::optional<std::string>& value)
{
    if (!value)
        return QString();
    return value->empty() ? QStringLiteral("") : QString::fromStdString(*value);
}

std::optional<std::string> optional_from_qstring(const QString& text)
{
    if (text.isNull())
        return std::nullopt;
    return text.toStdString();
}

} // namespace larkspan
