#include "ui/task_detail_view.h"

#include "i18n/i18n.h"
#include "ui/task_texts.h"
#include "ui/ui_text.h"
#include "utils/helper.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace larkspan {

namespace {

// The header's lines come before the log's: line i of the log is block i + 3.
constexpr int HEADER_LINES = 3;

QString header_lines(const TaskInfo& task)
{
    QString text;
    text += tr_text("parsing_m3u8", {{"task_name", task.task_name}}) + QLatin1Char('\n');
    text += labelled("m3u8_address", QString::fromStdString(task.m3u8_url)) + QLatin1Char('\n');
    text += labelled("save_filename", card_file_name(task)) + QLatin1Char('\n');
    return text;
}

QString status_fallback(const TaskInfo& task)
{
    switch (task.status) {
    case TaskStatus::PARSING:
        return tr_text("parsing_address") + QLatin1Char('\n');
    case TaskStatus::DOWNLOADING: {
        QString line = tr_text("downloading");
        if (!task.current_segment_name.empty()) {
            line += QStringLiteral(" - ") + QString::fromStdString(task.current_segment_name);
        }
        line += QStringLiteral(" (%1/%2)").arg(task.segments_downloaded).arg(task.total_segments);
        return line + QLatin1Char('\n');
    }
    case TaskStatus::MERGING:
        return tr_text("merging_video") + QLatin1Char('\n');
    case TaskStatus::COMPLETED:
        return tr_text("download_finished", {{"filename", path_to_utf8(task.output_file)}}) + QLatin1Char('\n');
    case TaskStatus::FAILED: {
        QString text = tr_text("download_failed") + QLatin1Char('\n');
        if (!task.error_message.empty()) {
            text += QString::fromStdString(task.error_message) + QLatin1Char('\n');
        }
        return text;
    }
    default:
        return {};
    }
}

// Lines [first, end) of the log, each ended by a line break. One conversion
// of the joined bytes is far cheaper than one per line for a long log.
QString log_lines(const DetailLines& lines, std::size_t first = 0)
{
    std::size_t size = 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        size += lines.view(i).size() + 1;
    }
    std::string utf8;
    utf8.reserve(size);
    for (std::size_t i = first; i < lines.size(); ++i) {
        utf8 += lines.view(i);
        utf8 += '\n';
    }
    return QString::fromStdString(utf8);
}

} // namespace

QString task_detail_text(const TaskInfo& task_info)
{
    QString text = header_lines(task_info);
    if (task_info.detail_lines.empty()) {
        return text + status_fallback(task_info);
    }
    return text + log_lines(task_info.detail_lines);
}

TaskDetailView::TaskDetailView(QPlainTextEdit* edit) : edit_(edit)
{
}

void TaskDetailView::show(const TaskInfo& task_info)
{
    const bool same_task = !task_name_.empty() && task_name_ == task_info.task_name;
    const bool following = !same_task || at_end();
    QScrollBar* bar = edit_->verticalScrollBar();
    const int kept = bar->value();
    if (!try_extend(task_info)) {
        rewrite(task_info);
    }
    if (following) {
        scroll_to_end();
    } else {
        bar->setValue(kept);
    }
}

bool TaskDetailView::at_end() const
{
    const QScrollBar* bar = edit_->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void TaskDetailView::clear()
{
    edit_->clear();
    task_name_.clear();
    shown_lines_ = 0;
    last_line_.clear();
    replaced_.reset();
}

void TaskDetailView::rewrite(const TaskInfo& task_info)
{
    edit_->setPlainText(task_detail_text(task_info));
    const auto& lines = task_info.detail_lines;
    if (lines.empty()) {
        task_name_.clear();
        shown_lines_ = 0;
        last_line_.clear();
        replaced_.reset();
        return;
    }
    task_name_ = task_info.task_name;
    shown_lines_ = lines.size();
    last_line_ = lines.back();
    replaced_ = lines.replaced();
}

// Lines replaced in place since the last showing (a segment's retry line).
void TaskDetailView::redo_replaced(const DetailLines& lines, QTextCursor& cursor)
{
    const auto& now = lines.replaced();
    if (!now || now == replaced_) {
        return;
    }
    for (const auto& [index, text] : *now) {
        if (index + 1 >= shown_lines_) {
            continue; // the last line shown is redone anyway
        }
        if (replaced_) {
            const auto before = replaced_->find(index);
            if (before != replaced_->end() && before->second == text) {
                continue;
            }
        }
        const QTextBlock block = edit_->document()->findBlockByNumber(HEADER_LINES + static_cast<int>(index));
        if (!block.isValid()) {
            continue;
        }
        cursor.setPosition(block.position());
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(QString::fromStdString(*text));
    }
    replaced_ = now;
}

// The log only grows at its end and only its last line can be replaced, and
// the header lines never change, so the text already shown stays valid.
bool TaskDetailView::try_extend(const TaskInfo& task_info)
{
    const auto& lines = task_info.detail_lines;
    if (task_name_.empty() || task_name_ != task_info.task_name || lines.size() < shown_lines_) {
        return false;
    }
    QTextCursor cursor(edit_->document());
    cursor.beginEditBlock();
    redo_replaced(lines, cursor);
    if (lines[shown_lines_ - 1] != last_line_) {
        // The document ends with an empty block after the last line's break.
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::PreviousBlock);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(QString::fromStdString(lines[shown_lines_ - 1]));
    }
    if (lines.size() > shown_lines_) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(log_lines(lines, shown_lines_));
    }
    cursor.endEditBlock();
    shown_lines_ = lines.size();
    last_line_ = lines.back();
    return true;
}

void TaskDetailView::scroll_to_end()
{
    QTextCursor cursor = edit_->textCursor();
    cursor.movePosition(QTextCursor::End);
    edit_->setTextCursor(cursor);
    // Making the cursor visible can stop a line short of the bottom.
    QScrollBar* bar = edit_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

} // namespace larkspan
