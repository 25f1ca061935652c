#pragma once
// moc cannot parse the standard headers behind the record type; it needs
// only the name.
#ifndef Q_MOC_RUN
#include "task_manager/task_info.h"
#endif

#include <QColor>
#include <QWidget>

class QLabel;

namespace larkspan {

class ElidedLabel;

// One task in the main window's list: file name, status text and percentage
// over a painted rounded background whose fill doubles as the progress bar.
class TaskCard : public QWidget {
    Q_OBJECT
public:
    explicit TaskCard(const TaskInfo& task_info, QWidget* parent = nullptr);

    void update_display(const TaskInfo& task_info);
    void set_selected(bool selected);

    const TaskInfo& task_info() const { return task_info_; }
    bool is_selected() const { return is_selected_; }

    ElidedLabel* name_label = nullptr;
    QLabel* status_label = nullptr;
    QLabel* percent_label = nullptr;

    static constexpr QColor _CARD_BASE_BG{42, 52, 60};
    static constexpr QColor _CARD_SELECTED_BG{42, 52, 60};
    static constexpr QColor _CARD_BORDER{74, 92, 104};
    static constexpr QColor _CARD_SELECTED_BORDER{96, 152, 200};
    static constexpr QColor _FILL_DOWNLOADING{45, 90, 138};
    static constexpr QColor _FILL_DOWNLOADING_SEL{54, 106, 164};
    static constexpr QColor _FILL_MERGING{58, 86, 114};
    static constexpr QColor _FILL_MERGING_SEL{68, 102, 136};
    static constexpr QColor _FILL_COMPLETED{42, 92, 62};
    static constexpr QColor _FILL_COMPLETED_SEL{50, 110, 74};
    static constexpr QColor _BORDER_COMPLETED{70, 156, 104};
    static constexpr QColor _BORDER_COMPLETED_SEL{84, 184, 120};
    static constexpr QColor _FILL_FAILED{106, 50, 42};
    static constexpr QColor _FILL_FAILED_SEL{128, 60, 50};
    static constexpr QColor _BORDER_FAILED{184, 96, 74};
    static constexpr QColor _BORDER_FAILED_SEL{208, 112, 86};

    static constexpr const char* _TEXT_NAME = "#e4edf3";
    static constexpr const char* _TEXT_STATUS = "#a0b4c0";
    static constexpr const char* _TEXT_NAME_GREEN = "#e4f4ea";
    static constexpr const char* _TEXT_STATUS_GREEN = "#9ad4aa";
    static constexpr const char* _TEXT_NAME_RED = "#f0e2de";
    static constexpr const char* _TEXT_STATUS_RED = "#d8b4aa";

    static constexpr int _BORDER_RADIUS = 8;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _build_layout();
    void _apply_text_colors();
    static QString _status_text(const TaskInfo& task_info);

    TaskInfo task_info_;
    bool is_selected_ = false;
    // The colours whose inline styles the labels carry now; restyling only
    // when they change keeps frequent updates cheap.
    QString applied_name_color_;
    QString applied_status_color_;
};

} // namespace larkspan
