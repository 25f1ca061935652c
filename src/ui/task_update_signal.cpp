#include "ui/task_update_signal.h"

#include "logger/logger.h"

#include <QMetaObject>
#include <QThread>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace larkspan {

struct TaskUpdateSignal::Mailbox {
    std::mutex mutex;
    TaskUpdateSignal* owner = nullptr; // cleared when the owner goes
    // Newest record per task, in the order the tasks first reported.
    std::vector<TaskInfo> pending;
    bool delivery_scheduled = false;
};

TaskUpdateSignal::TaskUpdateSignal(QObject* parent) : QObject(parent), mailbox_(std::make_shared<Mailbox>())
{
    mailbox_->owner = this;
    delivery_timer_ = new QTimer(this);
    delivery_timer_->setSingleShot(true);
    connect(delivery_timer_, &QTimer::timeout, this, &TaskUpdateSignal::_deliver_pending);
}

TaskUpdateSignal::~TaskUpdateSignal()
{
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->owner = nullptr;
}

void TaskUpdateSignal::post(const TaskInfo& task_info)
{
    post_to(mailbox_, task_info);
}

std::function<void(const TaskInfo&)> TaskUpdateSignal::make_callback() const
{
    return [mailbox = mailbox_](const TaskInfo& task_info) {
        try {
            post_to(mailbox, task_info);
        } catch (const std::exception& e) {
            get_logger("MainWindow")->error("发出任务更新信号失败: {}", e.what());
        }
    };
}

void TaskUpdateSignal::post_to(const std::shared_ptr<Mailbox>& mailbox, const TaskInfo& task_info)
{
    std::unique_lock lock(mailbox->mutex);
    TaskUpdateSignal* owner = mailbox->owner;
    if (!owner) {
        return;
    }
    auto& pending = mailbox->pending;
    auto same_task = [&](const TaskInfo& t) { return t.task_name == task_info.task_name; };
    if (QThread::currentThread() == owner->thread()) {
        // The owner cannot be destroyed while its own thread is here.
        std::erase_if(pending, same_task);
        lock.unlock();
        emit owner->task_updated(task_info);
        return;
    }
    auto found = std::find_if(pending.begin(), pending.end(), same_task);
    if (found != pending.end()) {
        *found = task_info;
    } else {
        pending.push_back(task_info);
    }
    if (!mailbox->delivery_scheduled) {
        mailbox->delivery_scheduled = true;
        QMetaObject::invokeMethod(owner, &TaskUpdateSignal::_schedule_delivery, Qt::QueuedConnection);
    }
}

void TaskUpdateSignal::_schedule_delivery()
{
    const qint64 since = since_delivery_.isValid() ? since_delivery_.elapsed() : MIN_DELIVERY_INTERVAL_MS;
    if (since >= MIN_DELIVERY_INTERVAL_MS) {
        _deliver_pending();
    } else if (!delivery_timer_->isActive()) {
        delivery_timer_->start(static_cast<int>(MIN_DELIVERY_INTERVAL_MS - since));
    }
}

void TaskUpdateSignal::_deliver_pending()
{
    since_delivery_.start();
    std::vector<TaskInfo> batch;
    {
        std::lock_guard lock(mailbox_->mutex);
        batch.swap(mailbox_->pending);
        mailbox_->delivery_scheduled = false;
    }
    for (const TaskInfo& task_info : batch) {
        emit task_updated(task_info);
    }
}

} // namespace larkspan
