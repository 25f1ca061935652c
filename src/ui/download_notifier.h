#pragma once
// Telling the desktop that a download has ended, through whatever it offers
// (a notification service, the tray's message), behind one interface so the
// window does not care which, and tests can listen in.
#ifndef Q_MOC_RUN
#include "task_manager/task_info.h"
#endif

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace larkspan {

struct DownloadNotice {
    std::string task_name;
    QString summary;
    QString body;
    std::filesystem::path file; // what a click reveals; empty when nothing was written
};

// The notice for a run that has just ended: completed or failed; absent for
// anything else (a cancel is the user's own doing).
std::optional<DownloadNotice> notice_for(const TaskInfo& task);

class DownloadNotifier {
public:
    // Runs on the GUI thread when the user clicks a notice.
    using ClickHandler = std::function<void(const DownloadNotice&)>;

    virtual ~DownloadNotifier() = default;
    virtual void notify(const DownloadNotice& notice) = 0;
    void on_clicked(ClickHandler handler) { clicked_ = std::move(handler); }

protected:
    void clicked(const DownloadNotice& notice) const
    {
        if (clicked_) {
            clicked_(notice);
        }
    }

private:
    ClickHandler clicked_;
};

} // namespace larkspan
