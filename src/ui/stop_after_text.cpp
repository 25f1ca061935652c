#include "ui/stop_after_text.h"

#include "ui/ui_text.h"

#include <QRegularExpression>

namespace larkspan {

std::optional<qint64> parse_stop_after(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return 0;
    }
    // A bare number is refused: "1" could be an hour or a minute.
    static const QRegularExpression pattern(QStringLiteral(R"(^(\d{1,3}):(\d{2})(?::(\d{2}))?$)"));
    const auto match = pattern.match(trimmed);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const qint64 hours = match.captured(1).toLongLong();
    const qint64 minutes = match.captured(2).toLongLong();
    const qint64 seconds = match.hasCaptured(3) ? match.captured(3).toLongLong() : 0;
    if (minutes >= 60 || seconds >= 60) {
        return std::nullopt;
    }
    const qint64 total = (hours * 60 + minutes) * 60 + seconds;
    if (total <= 0) {
        return std::nullopt;
    }
    return total;
}

QString stop_after_understood(const QString& text)
{
    const auto seconds = parse_stop_after(text);
    if (!seconds) {
        return tr_text("stop_after_not_understood");
    }
    if (*seconds == 0) {
        return QString();
    }
    const auto two_digits = [](qint64 value) {
        return QStringLiteral("%1").arg(value, 2, 10, QChar('0')).toStdString();
    };
    const qint64 rest = *seconds % 60;
    const I18nNamedArgs values{{"hours", static_cast<long long>(*seconds / 3600)},
                               {"minutes", two_digits(*seconds / 60 % 60)},
                               {"seconds", two_digits(rest)}};
    return tr_text(rest == 0 ? "stop_after_understood" : "stop_after_understood_seconds", values);
}

} // namespace larkspan
