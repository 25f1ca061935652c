#pragma once
#include <QString>

#include <optional>

namespace larkspan {

// The recording limit typed as "h:mm" or "h:mm:ss", in seconds: 0 for an
// empty field (until the stream ends), absent for anything else, including
// a bare number and a limit of zero.
std::optional<qint64> parse_stop_after(const QString& text);
// What the field was understood as, shown beside it as it is typed:
// "= 1 h 30 min", the refusal for what is no limit, empty for an empty field.
QString stop_after_understood(const QString& text);

} // namespace larkspan
