#include "i18n/i18n.h"
#include "ui/elided_label.h"
#include "ui/task_card.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>

namespace larkspan {
namespace {

constexpr int CARD_WIDTH = 401; // inset width 400: the fill edge falls on a whole pixel

QString tr_key(const char* key)
{
    return QString::fromStdString(i18n()(key));
}

TaskInfo record(TaskStatus status, double progress, double speed = 0.0)
{
    TaskInfo task;
    task.task_name = "0704_090503_AB12";
    task.save_filename = "lecture";
    task.status = status;
    task.progress = progress;
    task.speed = speed;
    return task;
}

QImage render(TaskCard& card)
{
    card.resize(CARD_WIDTH, TaskCard::CARD_HEIGHT);
    QImage image(card.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    card.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QColor at(const QImage& image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

// A row below the labels (the layout's bottom margin is 10 px).
constexpr int FILL_ROW = TaskCard::CARD_HEIGHT - 6;

TEST(TaskCard, WaitingShowsNameWaitingZeroAndTheBaseLook)
{
    TaskCard card(record(TaskStatus::WAITING, 0));
    EXPECT_EQ(card.name_label->full_text(), QStringLiteral("lecture.mp4"));
    EXPECT_EQ(card.status_label->text(), tr_key("waiting"));
    EXPECT_EQ(card.percent_label->text(), QStringLiteral("0%"));
    EXPECT_TRUE(card.status_label->styleSheet().contains(QLatin1String(TaskCard::_TEXT_STATUS)));
    EXPECT_TRUE(card.name_label->styleSheet().contains(QStringLiteral("#e4edf3")));
    EXPECT_TRUE(card.name_label->styleSheet().contains(QStringLiteral("17px")));

    const QImage image = render(card);
    EXPECT_EQ(at(image, 200, FILL_ROW), TaskCard::_CARD_BASE_BG);
    EXPECT_EQ(at(image, 200, 0), TaskCard::_CARD_BORDER);
    // A 1 px pen covers the first row only.
    EXPECT_EQ(at(image, 200, 1), TaskCard::_CARD_BASE_BG);
}

TEST(TaskCard, SelectionChangesOnlyTheBorder)
{
    TaskCard card(record(TaskStatus::WAITING, 0));
    const QString name_style = card.name_label->styleSheet();
    card.set_selected(true);
    EXPECT_EQ(card.name_label->styleSheet(), name_style);
    const QImage image = render(card);
    EXPECT_EQ(at(image, 200, FILL_ROW), TaskCard::_CARD_SELECTED_BG);
    EXPECT_EQ(at(image, 200, 0), TaskCard::_CARD_SELECTED_BORDER);
    // The 1.5 px pen reaches into the second row.
    EXPECT_NE(at(image, 200, 1), TaskCard::_CARD_SELECTED_BG);
}

TEST(TaskCard, DownloadingHalfWayFillsTheLeftHalf)
{
    TaskCard card(record(TaskStatus::DOWNLOADING, 50.0, 512));
    EXPECT_EQ(card.status_label->text(), tr_key("downloading") + QStringLiteral(" · 512 B/s"));
    EXPECT_EQ(card.percent_label->text(), QStringLiteral("50%"));
    QImage image = render(card);
    EXPECT_EQ(at(image, 199, FILL_ROW), TaskCard::_FILL_DOWNLOADING);
    EXPECT_EQ(at(image, 201, FILL_ROW), TaskCard::_CARD_BASE_BG);
    card.set_selected(true);
    image = render(card);
    EXPECT_EQ(at(image, 199, FILL_ROW), TaskCard::_FILL_DOWNLOADING_SEL);
    EXPECT_EQ(at(image, 201, FILL_ROW), TaskCard::_CARD_SELECTED_BG);
}

TEST(TaskCard, ProgressFillFollowsTheRoundedCorner)
{
    TaskCard card(record(TaskStatus::DOWNLOADING, 50.0));
    const QImage image = render(card);
    // Outside the rounded outline the card stays transparent.
    EXPECT_EQ(qAlpha(image.pixel(0, TaskCard::CARD_HEIGHT - 1)), 0);
    EXPECT_EQ(at(image, 20, FILL_ROW), TaskCard::_FILL_DOWNLOADING);
}

TEST(TaskCard, MergingAt99UsesTheMergingColour)
{
    TaskCard card(record(TaskStatus::MERGING, 99));
    EXPECT_EQ(card.status_label->text(), tr_key("merging"));
    EXPECT_EQ(card.percent_label->text(), QStringLiteral("99%"));
    const QImage image = render(card);
    EXPECT_EQ(at(image, 394, FILL_ROW), TaskCard::_FILL_MERGING); // 99% of 400 ends at 396.5
    EXPECT_EQ(at(image, 398, FILL_ROW), TaskCard::_CARD_BASE_BG);
}

TEST(TaskCard, CompletedAndFailedColourTheWholeCard)
{
    struct Case {
        TaskStatus status;
        double progress;
        const char* text_key;
        QString percent;
        QColor fill, border, fill_sel, border_sel;
        const char* name_color;
        const char* status_color;
    };
    const Case cases[] = {
        {TaskStatus::COMPLETED, 100, "download_complete", "100%", TaskCard::_FILL_COMPLETED,
         TaskCard::_BORDER_COMPLETED, TaskCard::_FILL_COMPLETED_SEL, TaskCard::_BORDER_COMPLETED_SEL,
         TaskCard::_TEXT_NAME_GREEN, TaskCard::_TEXT_STATUS_GREEN},
        {TaskStatus::FAILED, 37.5, "download_error", "37%", TaskCard::_FILL_FAILED, TaskCard::_BORDER_FAILED,
         TaskCard::_FILL_FAILED_SEL, TaskCard::_BORDER_FAILED_SEL, TaskCard::_TEXT_NAME_RED,
         TaskCard::_TEXT_STATUS_RED},
    };
    for (const auto& c : cases) {
        TaskCard card(record(c.status, c.progress));
        EXPECT_EQ(card.status_label->text(), tr_key(c.text_key));
        EXPECT_EQ(card.percent_label->text(), c.percent);
        EXPECT_TRUE(card.name_label->styleSheet().contains(QLatin1String(c.name_color)));
        EXPECT_TRUE(card.percent_label->styleSheet().contains(QLatin1String(c.status_color)));
        QImage image = render(card);
        EXPECT_EQ(at(image, 380, FILL_ROW), c.fill);
        EXPECT_EQ(at(image, 200, 0), c.border);
        card.set_selected(true);
        image = render(card);
        EXPECT_EQ(at(image, 380, FILL_ROW), c.fill_sel);
        EXPECT_EQ(at(image, 200, 0), c.border_sel);
    }
}

// Paused: the waiting look with its progress kept, in the calm colour.
// Completed with the file gone: plain, no longer green.
TEST(TaskCard, PausedKeepsItsProgressAndAMissingFileLosesTheGreen)
{
    TaskCard paused(record(TaskStatus::PAUSED, 50));
    QImage image = render(paused);
    EXPECT_EQ(at(image, 100, FILL_ROW), TaskCard::_FILL_MERGING);
    EXPECT_EQ(at(image, 300, FILL_ROW), TaskCard::_CARD_BASE_BG);
    EXPECT_EQ(at(image, 200, 0), TaskCard::_CARD_BORDER);

    TaskInfo gone = record(TaskStatus::COMPLETED, 100);
    gone.output_file = "/nonexistent-larkspan-dir/lecture.mp4";
    TaskCard card(gone);
    EXPECT_TRUE(card.file_missing());
    EXPECT_EQ(card.amounts_label->full_text(), tr_key("file_missing"));
    EXPECT_TRUE(card.name_label->styleSheet().contains(QLatin1String(TaskCard::_TEXT_NAME)));
    image = render(card);
    EXPECT_EQ(at(image, 380, FILL_ROW), TaskCard::_CARD_BASE_BG);
    EXPECT_EQ(at(image, 200, 0), TaskCard::_CARD_BORDER);
}

TEST(TaskCard, StatusTextsAndUpdates)
{
    TaskCard card(record(TaskStatus::WAITING, 0));
    card.update_display(record(TaskStatus::PARSING, 2));
    EXPECT_EQ(card.status_label->text(), tr_key("parsing_address"));
    EXPECT_EQ(card.percent_label->text(), QStringLiteral("2%"));
    card.update_display(record(TaskStatus::DOWNLOADING, 98.7));
    EXPECT_EQ(card.percent_label->text(), QStringLiteral("98%"));
    card.update_display(record(TaskStatus::CANCELLED, 40));
    EXPECT_EQ(card.status_label->text(), tr_key("unknown_status"));
    card.update_display(record(TaskStatus::COMPLETED, 100));
    card.update_display(record(TaskStatus::DOWNLOADING, 10));
    EXPECT_TRUE(card.name_label->styleSheet().contains(QLatin1String(TaskCard::_TEXT_NAME)));
}

TEST(ElidedLabel, CutsAtTheRightAndOffersTheWholeTextAsToolTip)
{
    ElidedLabel label;
    label.show(); // resizes of a shown label arrive at once
    const QString text = QStringLiteral("a-very-long-file-name-that-does-not-fit-in-the-card.mp4");
    label.resize(80, 20);
    label.setText(text);
    EXPECT_NE(label.text(), text);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));
    EXPECT_TRUE(text.startsWith(label.text().chopped(1)));
    EXPECT_EQ(label.toolTip(), text);

    label.resize(label.fontMetrics().horizontalAdvance(text) + 20, 20);
    EXPECT_EQ(label.text(), text);
    EXPECT_TRUE(label.toolTip().isEmpty());
    EXPECT_EQ(label.full_text(), text);
}

} // namespace
} // namespace larkspan
