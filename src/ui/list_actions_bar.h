#pragma once
// The row above the task list with the actions on every task at once:
// pause all, resume all, clear the finished ones. Each is enabled only while
// some task would be touched by it.
#ifndef Q_MOC_RUN
#include "task_manager/task_info.h"
#endif

#include <QWidget>

#include <vector>

class QPushButton;

namespace larkspan {

class ListActionsBar : public QWidget {
    Q_OBJECT
public:
    explicit ListActionsBar(QWidget* parent = nullptr);

    // From the registry's records (the tick's copies).
    void update_from(const std::vector<TaskInfo>& tasks);

    QPushButton* pause_all_button = nullptr;
    QPushButton* resume_all_button = nullptr;
    QPushButton* clear_finished_button = nullptr;

    static constexpr int HEIGHT = 28;
};

} // namespace larkspan
