#pragma once
// moc cannot parse the standard headers behind the record type; it needs
// only the name.
#ifndef Q_MOC_RUN
#include "task_manager/task_info.h"
#endif

#include <QString>

#include <cstddef>
#include <memory>
#include <string>

class QPlainTextEdit;
class QTextCursor;

namespace larkspan {

// The detail pane's text for a task: three header lines (name, playlist
// address, save name), then the running log, or a status fallback when the
// log is empty. Every line ends with a line break.
QString task_detail_text(const TaskInfo& task_info);

// Keeps a read-only text edit showing one task's detail text. Showing a newer
// record of the same task appends only the lines the log gained (and redoes
// the lines replaced in place), so a log of thousands of lines costs no more
// per update than a short one. As a terminal does, the pane follows the end
// only while it is scrolled to the end: a user reading further up stays there.
class TaskDetailView {
public:
    explicit TaskDetailView(QPlainTextEdit* edit);

    void show(const TaskInfo& task_info);
    void clear();

private:
    void rewrite(const TaskInfo& task_info);
    bool try_extend(const TaskInfo& task_info);
    void redo_replaced(const DetailLines& lines, QTextCursor& cursor);
    void scroll_to_end();
    bool at_end() const;

    QPlainTextEdit* edit_;
    // What the pane holds now; task empty when the pane was rewritten from
    // anything but a record with log lines.
    std::string task_name_;
    std::size_t shown_lines_ = 0;
    std::string last_line_;
    std::shared_ptr<const DetailLines::Replaced> replaced_; // as shown
};

} // namespace larkspan
