// What a card says is decided by the record alone: these synthetic records
// stand for what the engine reports at each moment.
#include "i18n/i18n.h"
#include "ui/task_card.h"
#include "ui/task_texts.h"
#include "utils/helper.h"

#include <QColor>
#include <gtest/gtest.h>

#include <cmath>

namespace larkspan {
namespace {

QString tr(const char* key, const I18nNamedArgs& args = {})
{
    return QString::fromStdString(i18n()(key, args));
}

TaskInfo downloading(double speed)
{
    TaskInfo task;
    task.task_name = "1215_213933_GVNT";
    task.save_filename = "lecture-01";
    task.status = TaskStatus::DOWNLOADING;
    task.progress = 30;
    task.speed = speed;
    return task;
}

// Durable tasks: a paused card keeps what it has without a speed or a time
// left; a completed one whose file went says so; values the secret store
// could not give back are named until the task ends.
TEST(TaskTexts, PausedMissingFileAndMissingSecrets)
{
    TaskInfo paused = downloading(3 * 1024 * 1024);
    paused.status = TaskStatus::PAUSED;
    paused.progress = 40.6;
    paused.bytes_done = 12'897'484;
    paused.bytes_total_estimate = 47'185'920;
    CardTexts texts = card_texts(paused);
    EXPECT_EQ(texts.activity, tr("paused"));
    EXPECT_EQ(texts.corner, QStringLiteral("40%"));
    EXPECT_EQ(texts.amounts, tr("bytes_of_estimate", {{"done", "12.3 MB"}, {"total", "45 MB"}}));

    TaskInfo completed = downloading(0);
    completed.status = TaskStatus::COMPLETED;
    completed.bytes_done = 12'897'484;
    EXPECT_EQ(card_texts(completed).amounts, QStringLiteral("12.3 MB"));
    EXPECT_EQ(card_texts(completed, true).amounts, tr("file_missing"));
    EXPECT_EQ(card_texts(completed, true).activity, tr("download_complete"));

    paused.missing_secrets = {"Cookie", "Authorization"};
    EXPECT_EQ(card_texts(paused).amounts, tr("secrets_missing", {{"names", "Cookie, Authorization"}}));
    completed.missing_secrets = {"Cookie"};
    EXPECT_EQ(card_texts(completed).amounts, QStringLiteral("12.3 MB")) << "a finished task needs nothing";
}

TEST(TaskTexts, SizesSpeedsAndClocks)
{
    EXPECT_EQ(size_text(0), QStringLiteral("0 B"));
    EXPECT_EQ(size_text(1023), QStringLiteral("1023 B"));
    EXPECT_EQ(size_text(1536), QStringLiteral("1.5 KB"));
    EXPECT_EQ(size_text(12'897'484), QStringLiteral("12.3 MB"));
    EXPECT_EQ(estimate_text(47'185'920), QStringLiteral("45 MB"));
    EXPECT_EQ(estimate_text(4'831'838'208), QStringLiteral("4.5 GB"));
    EXPECT_EQ(speed_text(0), QStringLiteral("0 B/s"));
    EXPECT_EQ(speed_text(-5), QStringLiteral("0 B/s"));
    EXPECT_EQ(speed_text(NAN), QStringLiteral("0 B/s"));
    EXPECT_EQ(speed_text(180 * 1024), QStringLiteral("180.0 KB/s"));
    EXPECT_EQ(clock_text(134.9), QStringLiteral("02:14"));
    EXPECT_EQ(clock_text(3734), QStringLiteral("1:02:14"));
}

// One convention everywhere: the card, the status bar, the dialog's estimate
// (format_file_size) and the terminal (format_size) read the same bytes alike.
TEST(TaskTexts, OneUnitConventionForEveryFace)
{
    const std::pair<std::uint64_t, const char*> sizes[] = {{0, "0 B"},
                                                           {512, "512 B"},
                                                           {1536, "1.5 KB"},
                                                           {5'242'880, "5.0 MB"},
                                                           {7'578'868, "7.2 MB"},
                                                           {3'221'225'472, "3.0 GB"}};
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(size_text(bytes), QString::fromLatin1(text)) << bytes;
        EXPECT_EQ(format_size(bytes), text) << bytes;
        EXPECT_EQ(format_file_size(static_cast<double>(bytes)), text) << bytes;
    }
    const std::pair<double, const char*> speeds[] = {{0, "0 B/s"}, {32'461, "31.7 KB/s"}, {2'097'152, "2.0 MB/s"}};
    for (const auto& [rate, text] : speeds) {
        EXPECT_EQ(speed_text(rate), QString::fromLatin1(text)) << rate;
        EXPECT_EQ(format_speed(rate), text) << rate;
        EXPECT_EQ(format_download_speed_formatted(rate), text) << rate;
    }
}

// A completed card tells the file's size, not the bytes fetched; a
// downloading one the file it will write; a waiting one its place in the queue.
TEST(TaskTexts, CompletedSizeIsTheFilesAndWaitingSaysItsPlace)
{
    TaskInfo completed;
    completed.status = TaskStatus::COMPLETED;
    completed.bytes_done = 12'897'484;
    EXPECT_EQ(card_texts(completed, false, 7'578'868).amounts, QStringLiteral("7.2 MB"));

    TaskInfo downloading;
    downloading.save_filename = "lecture";
    downloading.status = TaskStatus::DOWNLOADING;
    EXPECT_EQ(card_file_name(downloading), QStringLiteral("lecture.mp4"));
    downloading.planned_output_file = "/downloads/lecture (1).mp4";
    EXPECT_EQ(card_file_name(downloading), QStringLiteral("lecture (1).mp4")) << "the file it will write";

    TaskInfo waiting;
    const std::pair<std::size_t, const char*> places[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},
                                                          {11, "11th"}, {12, "12th"}, {13, "13th"}, {22, "22nd"}};
    for (const auto& [place, ordinal] : places) {
        const QString expected = tr("waiting") + QStringLiteral(" · ") +
                                 tr("queue_place", {{"place", i18n()(place % 100 / 10 == 1 ? "ordinal_other"
                                                                     : place % 10 == 1     ? "ordinal_one"
                                                                     : place % 10 == 2     ? "ordinal_two"
                                                                     : place % 10 == 3     ? "ordinal_few"
                                                                                           : "ordinal_other",
                                                                     {{"n", static_cast<long long>(place)}})}});
        EXPECT_EQ(card_texts(waiting, false, std::nullopt, place).activity, expected) << place;
    }
    EXPECT_EQ(card_texts(waiting).activity, tr("waiting"));

    // The catalogues' own words: "2nd in queue", "第 2 位".
    const I18n english("en_US");
    EXPECT_EQ(english("queue_place", {{"place", english("ordinal_two", {{"n", 2LL}})}}), "2nd in queue");
    EXPECT_EQ(english("queue_place", {{"place", english("ordinal_other", {{"n", 12LL}})}}), "12th in queue");
    const I18n chinese("zh_CN");
    EXPECT_EQ(chinese("queue_place", {{"place", chinese("ordinal_two", {{"n", 2LL}})}}), "第 2 位");
}

TEST(TaskTexts, TimeLeftFromBytesLeftAndTheCurrentSpeed)
{
    EXPECT_EQ(time_left_text(45 * 1024, 1024), tr("time_left_seconds", {{"seconds", 45LL}}));
    EXPECT_EQ(time_left_text(61 * 1024, 1024), tr("time_left_minutes", {{"minutes", 2LL}}));
    EXPECT_EQ(time_left_text(4800LL * 1024, 1024), tr("time_left_hours", {{"hours", 1LL}, {"minutes", 20LL}}));
    // Nothing arriving: no guess at all, rather than "forever" or a stale one.
    EXPECT_TRUE(time_left_text(1024, 0).isEmpty());
    EXPECT_TRUE(time_left_text(0, 1024).isEmpty());
}

// The engine's sliding-window speed falls to 0 when nothing arrives; the
// card shows what it is given, never a figure from earlier.
TEST(TaskTexts, DownloadingShowsTheCurrentSpeedSizeAndTimeLeft)
{
    TaskInfo task = downloading(1024 * 1024);
    EXPECT_EQ(card_texts(task).activity, tr("downloading") + QStringLiteral(" · 1.0 MB/s"));
    EXPECT_EQ(card_texts(task).corner, QStringLiteral("30%"));
    EXPECT_TRUE(card_texts(task).amounts.isEmpty()) << "nothing known yet";

    task.bytes_done = 12'897'484;
    EXPECT_EQ(card_texts(task).amounts, QStringLiteral("12.3 MB"));

    task.bytes_total_estimate = 47'185'920;
    const QString of_estimate = tr("bytes_of_estimate", {{"done", "12.3 MB"}, {"total", "45 MB"}});
    EXPECT_EQ(card_texts(task).amounts,
              of_estimate + QStringLiteral(" · ") + tr("time_left_seconds", {{"seconds", 33LL}}));

    task.speed = 0; // 3 s without data
    EXPECT_EQ(card_texts(task).activity, tr("downloading") + QStringLiteral(" · 0 B/s"));
    EXPECT_EQ(card_texts(task).amounts, of_estimate);

    task.bytes_total_exact = true;
    EXPECT_EQ(card_texts(task).amounts, tr("bytes_of_total", {{"done", "12.3 MB"}, {"total", "45.0 MB"}}));
}

TEST(TaskTexts, RetryingTakesThePlaceOfTheSpeed)
{
    TaskInfo task = downloading(2048);
    task.bytes_done = 1024 * 1024;
    task.bytes_total_estimate = 10 * 1024 * 1024;
    task.retrying_segments = 1;
    task.retry_cause = "HTTP 404";
    const CardTexts one = card_texts(task);
    EXPECT_EQ(one.activity,
              tr("retry_with_cause", {{"text", tr("retrying_one_segment").toStdString()}, {"cause", "HTTP 404"}}));
    EXPECT_FALSE(one.activity.contains(QStringLiteral("B/s")));
    EXPECT_FALSE(one.amounts.contains(QStringLiteral(" · "))) << "no time left while retrying";

    task.retrying_segments = 3;
    task.retry_cause.clear();
    EXPECT_EQ(card_texts(task).activity, tr("retrying_segments", {{"count", 3LL}}));
}

TEST(TaskTexts, ARecordingShowsItsLengthAndSizeInsteadOfAPercentage)
{
    TaskInfo task = downloading(512 * 1024);
    task.live = true;
    task.progress = 98;
    task.recorded_seconds = 134;
    task.bytes_done = 50'646'220;
    const CardTexts texts = card_texts(task);
    EXPECT_EQ(texts.activity, tr("recording_status", {{"time", "02:14"}, {"size", "48.3 MB"}}));
    EXPECT_TRUE(texts.corner.isEmpty());
    EXPECT_EQ(texts.amounts, QStringLiteral("512.0 KB/s"));

    task.duration_limit = std::chrono::seconds(1800);
    EXPECT_EQ(card_texts(task).amounts,
              QStringLiteral("512.0 KB/s · ") + tr("recording_stops_after", {{"limit", "30:00"}}));

    task.status = TaskStatus::COMPLETED;
    EXPECT_EQ(card_texts(task).amounts, QStringLiteral("02:14 · 48.3 MB"));
}

TEST(TaskTexts, TheCardNamesTheFileThatWasWrittenAndItsSize)
{
    TaskInfo task = downloading(0);
    EXPECT_EQ(card_texts(task).name, QStringLiteral("lecture-01.mp4"));
    task.status = TaskStatus::COMPLETED;
    task.progress = 100;
    task.output_file = "/home/u/Downloads/lecture-01 (1).mp4";
    task.bytes_done = 47'400'000;
    const CardTexts texts = card_texts(task);
    EXPECT_EQ(texts.name, QStringLiteral("lecture-01 (1).mp4"));
    EXPECT_EQ(texts.activity, tr("download_complete"));
    EXPECT_EQ(texts.amounts, QStringLiteral("45.2 MB"));
}

TEST(TaskTexts, AFailedCardSaysWhyOnItsLastLine)
{
    TaskInfo task = downloading(0);
    task.status = TaskStatus::FAILED;
    task.error_message = "3 segments failed to download\nsecond line";
    EXPECT_EQ(card_texts(task).activity, tr("download_error"));
    EXPECT_EQ(card_texts(task).amounts, QStringLiteral("3 segments failed to download"));
}

double luminance(const QColor& c)
{
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The card's small text stays readable (4.5:1) on every fill it can lie on.
TEST(TaskCardColours, SmallTextKeepsItsContrastOnEveryFill)
{
    using C = TaskCard;
    const struct {
        const char* text;
        std::vector<QColor> fills;
    } pairs[] = {
        {C::_TEXT_STATUS,
         {C::_CARD_BASE_BG, C::_FILL_DOWNLOADING, C::_FILL_DOWNLOADING_SEL, C::_FILL_MERGING, C::_FILL_MERGING_SEL}},
        {C::_TEXT_NAME,
         {C::_CARD_BASE_BG, C::_FILL_DOWNLOADING, C::_FILL_DOWNLOADING_SEL, C::_FILL_MERGING, C::_FILL_MERGING_SEL}},
        {C::_TEXT_STATUS_GREEN, {C::_FILL_COMPLETED, C::_FILL_COMPLETED_SEL}},
        {C::_TEXT_NAME_GREEN, {C::_FILL_COMPLETED, C::_FILL_COMPLETED_SEL}},
        {C::_TEXT_STATUS_RED, {C::_FILL_FAILED, C::_FILL_FAILED_SEL}},
        {C::_TEXT_NAME_RED, {C::_FILL_FAILED, C::_FILL_FAILED_SEL}},
    };
    for (const auto& pair : pairs) {
        for (const QColor& fill : pair.fills) {
            EXPECT_GE(contrast(QColor(QLatin1String(pair.text)), fill), 4.5)
                << pair.text << " on " << fill.name().toStdString();
        }
    }
}

} // namespace
} // namespace larkspan
