#include "ui/task_texts.h"

#include "ui/ui_text.h"
#include "utils/helper.h"

#include <QStringList>

#include <array>
#include <cmath>

namespace larkspan {

namespace {

const QString SEPARATOR = QStringLiteral(" · ");

// The value in the largest unit it reaches, and that unit.
std::pair<double, const char*> scaled(std::uint64_t bytes)
{
    static constexpr std::array<const char*, 6> UNITS{"B", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < UNITS.size()) {
        value /= 1024.0;
        ++unit;
    }
    return {value, UNITS[unit]};
}

long long whole(double value)
{
    return static_cast<long long>(value);
}

QString status_word(const TaskInfo& task)
{
    switch (task.status) {
    case TaskStatus::PARSING:
        return tr_text("parsing_address");
    case TaskStatus::DOWNLOADING:
        return tr_text("downloading");
    case TaskStatus::MERGING:
        return tr_text("merging");
    case TaskStatus::COMPLETED:
        return tr_text("download_complete");
    case TaskStatus::FAILED:
        return tr_text("download_error");
    case TaskStatus::WAITING:
        return tr_text("waiting");
    case TaskStatus::PAUSED:
        return tr_text("paused");
    default:
        return tr_text("unknown_status");
    }
}

QString first_line(const std::string& text)
{
    const QString all = QString::fromStdString(text).trimmed();
    const qsizetype end = all.indexOf(QLatin1Char('\n'));
    return end < 0 ? all : all.left(end).trimmed();
}

QString joined(const QStringList& parts)
{
    QStringList kept;
    for (const QString& part : parts) {
        if (!part.isEmpty()) {
            kept << part;
        }
    }
    return kept.join(SEPARATOR);
}

// "12.3 MB of ~45 MB · 1 min left", or what of it is known.
QString download_amounts(const TaskInfo& task)
{
    if (!task.bytes_total_estimate) {
        return task.bytes_done > 0 ? size_text(task.bytes_done) : QString();
    }
    const std::uint64_t total = *task.bytes_total_estimate;
    const QString done = size_text(task.bytes_done);
    const QString of_total =
        task.bytes_total_exact
            ? tr_text("bytes_of_total", {{"done", done.toStdString()}, {"total", size_text(total).toStdString()}})
            : tr_text("bytes_of_estimate",
                      {{"done", done.toStdString()}, {"total", estimate_text(total).toStdString()}});
    const std::uint64_t left = total > task.bytes_done ? total - task.bytes_done : 0;
    const QString time_left = task.retrying_segments > 0 ? QString() : time_left_text(left, task.speed);
    return joined({of_total, time_left});
}

QString recording_amounts(const TaskInfo& task)
{
    QString activity = retrying_text(task);
    if (activity.isEmpty()) {
        activity = speed_text(task.speed);
    }
    QString limit;
    if (task.duration_limit) {
        limit = tr_text("recording_stops_after",
                        {{"limit", clock_text(static_cast<double>(task.duration_limit->count())).toStdString()}});
    }
    return joined({activity, limit});
}

// What a finished or merging task amounts to: its size, and a recording's length.
QString result_amounts(const TaskInfo& task, std::optional<std::uint64_t> output_size = std::nullopt)
{
    const std::uint64_t bytes = output_size.value_or(task.bytes_done);
    const QString size = bytes > 0 ? size_text(bytes) : QString();
    const QString length = task.live && task.recorded_seconds > 0 ? clock_text(task.recorded_seconds) : QString();
    return joined({length, size});
}

} // namespace

QString size_text(std::uint64_t bytes)
{
    return QString::fromStdString(format_size(bytes));
}

QString estimate_text(std::uint64_t bytes)
{
    const auto [value, unit] = scaled(bytes);
    const int decimals = (bytes >= 1024 && value < 10.0) ? 1 : 0;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(unit));
}

QString speed_text(double bytes_per_second)
{
    return QString::fromStdString(format_speed(bytes_per_second));
}

QString clock_text(double seconds)
{
    const long long total = std::isfinite(seconds) && seconds > 0 ? whole(seconds) : 0;
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long secs = total % 60;
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secs, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(secs, 2, 10, QLatin1Char('0'));
}

QString time_left_text(std::uint64_t bytes_left, double bytes_per_second)
{
    if (bytes_left == 0 || !std::isfinite(bytes_per_second) || bytes_per_second <= 0) {
        return {};
    }
    const auto seconds = static_cast<long long>(std::ceil(static_cast<double>(bytes_left) / bytes_per_second));
    if (seconds < 60) {
        return tr_text("time_left_seconds", {{"seconds", seconds}});
    }
    const long long minutes = (seconds + 59) / 60;
    if (minutes < 60) {
        return tr_text("time_left_minutes", {{"minutes", minutes}});
    }
    return tr_text("time_left_hours", {{"hours", minutes / 60}, {"minutes", minutes % 60}});
}

QString retrying_text(const TaskInfo& task)
{
    if (task.retrying_segments == 0) {
        return {};
    }
    const auto count = static_cast<long long>(task.retrying_segments);
    const QString text =
        count == 1 ? tr_text("retrying_one_segment") : tr_text("retrying_segments", {{"count", count}});
    if (task.retry_cause.empty()) {
        return text;
    }
    return tr_text("retry_with_cause", {{"text", text.toStdString()}, {"cause", task.retry_cause}});
}

QString recording_text(const TaskInfo& task)
{
    return tr_text("recording_status", {{"time", clock_text(task.recorded_seconds).toStdString()},
                                        {"size", size_text(task.bytes_done).toStdString()}});
}

QString card_file_name(const TaskInfo& task)
{
    if (!task.output_file.empty()) {
        return QString::fromStdString(path_to_utf8(task.output_file.filename()));
    }
    // While it downloads: the name promised to it, "lecture (1).mp4".
    if (!task.planned_output_file.empty() && !is_finished_status(task.status)) {
        return QString::fromStdString(path_to_utf8(task.planned_output_file.filename()));
    }
    return QString::fromStdString(task.save_filename) + QStringLiteral(".mp4");
}

namespace {

// "Needs Cookie, Authorization again: …" when a task brought back from an
// earlier run lacks request values no secret store kept.
QString missing_secrets_text(const TaskInfo& task)
{
    if (task.missing_secrets.empty() || is_finished_status(task.status)) {
        return {};
    }
    QStringList names;
    for (const std::string& name : task.missing_secrets) {
        names << QString::fromStdString(name);
    }
    return tr_text("secrets_missing", {{"names", names.join(QStringLiteral(", ")).toStdString()}});
}

} // namespace

QString queue_place_text(std::size_t place)
{
    // English ordinals: 1st, 2nd, 3rd, 4th, but 11th, 12th, 13th.
    const std::size_t last_two = place % 100;
    const std::size_t last = place % 10;
    const char* key = "ordinal_other";
    if (last_two < 11 || last_two > 13) {
        key = last == 1 ? "ordinal_one" : last == 2 ? "ordinal_two" : last == 3 ? "ordinal_few" : key;
    }
    const QString ordinal = tr_text(key, {{"n", static_cast<long long>(place)}});
    return tr_text("queue_place", {{"place", ordinal.toStdString()}});
}

CardTexts card_texts(const TaskInfo& task, bool file_missing, std::optional<std::uint64_t> output_size,
                     std::optional<std::size_t> queue_place)
{
    CardTexts texts;
    texts.name = card_file_name(task);
    const bool recording = task.live && task.status == TaskStatus::DOWNLOADING;
    if (!task.live) {
        texts.corner = QString::number(whole(task.progress)) + QLatin1Char('%');
    }
    switch (task.status) {
    case TaskStatus::DOWNLOADING:
        if (recording) {
            texts.activity = recording_text(task);
            texts.amounts = recording_amounts(task);
            break;
        }
        texts.activity = retrying_text(task);
        if (texts.activity.isEmpty()) {
            texts.activity = status_word(task) + SEPARATOR + speed_text(task.speed);
        }
        texts.amounts = download_amounts(task);
        break;
    case TaskStatus::MERGING:
    case TaskStatus::COMPLETED:
        texts.activity = status_word(task);
        texts.amounts = file_missing && task.status == TaskStatus::COMPLETED ? tr_text("file_missing")
                                                                             : result_amounts(task, output_size);
        break;
    case TaskStatus::PAUSED:
        // What is kept, without a time left: nothing arrives while paused.
        texts.activity = status_word(task);
        if (task.live) {
            texts.amounts = result_amounts(task);
        } else {
            TaskInfo still = task;
            still.speed = 0;
            texts.amounts = download_amounts(still);
        }
        break;
    case TaskStatus::FAILED:
        texts.activity = status_word(task);
        texts.amounts = first_line(task.error_message);
        break;
    case TaskStatus::WAITING:
        texts.activity = status_word(task);
        if (queue_place) {
            texts.activity += SEPARATOR + queue_place_text(*queue_place);
        }
        break;
    default:
        texts.activity = status_word(task);
        break;
    }
    if (const QString missing = missing_secrets_text(task); !missing.isEmpty()) {
        texts.amounts = missing;
    }
    return texts;
}

} // namespace larkspan
