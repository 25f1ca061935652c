#include "ui/download_notifier.h"

#include "ui/ui_text.h"
#include "utils/helper.h"

namespace larkspan {

std::optional<DownloadNotice> notice_for(const TaskInfo& task)
{
    if (task.status == TaskStatus::COMPLETED) {
        const std::string file =
            task.output_file.empty() ? task.save_filename : path_to_utf8(task.output_file.filename());
        return DownloadNotice{task.task_name, tr_text("notice_download_complete"), QString::fromStdString(file),
                              task.output_file};
    }
    if (task.status == TaskStatus::FAILED) {
        QString body = QString::fromStdString(task.save_filename.empty() ? task.task_name : task.save_filename);
        if (!task.error_message.empty()) {
            body += QLatin1Char('\n') + QString::fromStdString(task.error_message);
        }
        return DownloadNotice{task.task_name, tr_text("notice_download_failed"), body, {}};
    }
    return std::nullopt;
}

} // namespace larkspan
