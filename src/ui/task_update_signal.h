#pragma once
// moc cannot parse the standard headers behind the record type; it needs
// only the name.
#ifndef Q_MOC_RUN
#include "task_manager/task_info.h"
#endif

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace larkspan {

// Carries task records from the threads that report changes to the GUI
// thread. A record posted from another thread arrives queued, on a later turn
// of the GUI thread's event loop; a burst of records for one task collapses
// to the newest, and deliveries come at most every MIN_DELIVERY_INTERVAL_MS,
// so a fast download costs a few redraws per second, not one per segment.
// A record posted on the GUI thread itself is delivered at once.
class TaskUpdateSignal : public QObject {
    Q_OBJECT
public:
    static constexpr int MIN_DELIVERY_INTERVAL_MS = 33;

    explicit TaskUpdateSignal(QObject* parent = nullptr);
    ~TaskUpdateSignal() override;

    // Any thread.
    void post(const TaskInfo& task_info);

    // A callback for DownloadTaskManager::register_callback that posts here
    // while this object lives and does nothing afterwards.
    std::function<void(const TaskInfo&)> make_callback() const;

signals:
    void task_updated(const larkspan::TaskInfo& task_info);

private:
    struct Mailbox;
    static void post_to(const std::shared_ptr<Mailbox>& mailbox, const TaskInfo& task_info);
    void _schedule_delivery();
    void _deliver_pending();

    std::shared_ptr<Mailbox> mailbox_;
    QTimer* delivery_timer_ = nullptr;
    QElapsedTimer since_delivery_;
};

} // namespace larkspan
