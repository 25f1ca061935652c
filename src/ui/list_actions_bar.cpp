#include "ui/list_actions_bar.h"

#include "ui/task_actions.h"
#include "ui/ui_text.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace larkspan {

namespace {

QPushButton* action_button(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("listAction"));
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedHeight(ListActionsBar::HEIGHT);
    button->setEnabled(false);
    return button;
}

} // namespace

ListActionsBar::ListActionsBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("listActions"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    pause_all_button = action_button(tr_text("pause_all"), this);
    resume_all_button = action_button(tr_text("resume_all"), this);
    clear_finished_button = action_button(tr_text("clear_finished"), this);
    layout->addWidget(pause_all_button);
    layout->addWidget(resume_all_button);
    layout->addStretch();
    layout->addWidget(clear_finished_button);
    setFixedHeight(HEIGHT);
}

void ListActionsBar::update_from(const std::vector<TaskInfo>& tasks)
{
    bool pausable = false;
    bool paused = false;
    bool finished = false;
    for (const TaskInfo& task : tasks) {
        pausable = pausable || can_pause(task);
        paused = paused || task.status == TaskStatus::PAUSED;
        finished = finished || is_finished_status(task.status);
    }
    pause_all_button->setEnabled(pausable);
    resume_all_button->setEnabled(paused);
    clear_finished_button->setEnabled(finished);
}

} // namespace larkspan
