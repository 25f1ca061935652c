#pragma once
// moc cannot parse the standard headers behind the record type; it needs
// only the name.
#ifndef Q_MOC_RUN
#include "task_manager/task_info.h"
#endif

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QPushButton;

namespace larkspan {

class ElidedLabel;

// One task in the main window's list: file name, an activity line with the
// percentage, and an amounts line (size, time left, the failure) over a
// painted rounded background whose fill doubles as the progress bar. The
// texts come from card_texts; the card only lays them out and paints.
class TaskCard : public QWidget {
    Q_OBJECT
public:
    explicit TaskCard(const TaskInfo& task_info, QWidget* parent = nullptr);

    // `queue_place`: a waiting task's place among the waiting ones, from 1.
    void update_display(const TaskInfo& task_info, std::optional<std::size_t> queue_place = std::nullopt);
    void set_selected(bool selected);

    const TaskInfo& task_info() const { return task_info_; }
    bool is_selected() const { return is_selected_; }
    std::optional<std::size_t> queue_place() const { return queue_place_; }
    // A completed task whose file is no longer there. Asked of the disk when
    // the record's state or file changes, and again by recheck_file.
    bool file_missing() const { return file_missing_; }
    void recheck_file();

    ElidedLabel* name_label = nullptr;
    QLabel* status_label = nullptr;
    // The red dot before a recording's activity line; hidden otherwise.
    QLabel* recording_dot = nullptr;
    QLabel* percent_label = nullptr;
    ElidedLabel* amounts_label = nullptr;
    // "Pause", "Resume" or "Stop recording"; hidden when none applies.
    QPushButton* action_button = nullptr;

    static constexpr QColor _CARD_BASE_BG{42, 52, 60};
    static constexpr QColor _CARD_SELECTED_BG{42, 52, 60};
    static constexpr QColor _CARD_BORDER{74, 92, 104};
    static constexpr QColor _CARD_SELECTED_BORDER{96, 152, 200};
    // The fills are a shade darker than the palette's first draft, so that
    // the small status text over them keeps a contrast of 4.5:1 or more.
    static constexpr QColor _FILL_DOWNLOADING{40, 80, 122};
    static constexpr QColor _FILL_DOWNLOADING_SEL{46, 90, 140};
    static constexpr QColor _FILL_MERGING{52, 77, 102};
    static constexpr QColor _FILL_MERGING_SEL{58, 88, 118};
    static constexpr QColor _FILL_COMPLETED{38, 84, 56};
    static constexpr QColor _FILL_COMPLETED_SEL{44, 98, 66};
    static constexpr QColor _BORDER_COMPLETED{70, 156, 104};
    static constexpr QColor _BORDER_COMPLETED_SEL{84, 184, 120};
    static constexpr QColor _FILL_FAILED{106, 50, 42};
    static constexpr QColor _FILL_FAILED_SEL{120, 56, 46};
    static constexpr QColor _BORDER_FAILED{184, 96, 74};
    static constexpr QColor _BORDER_FAILED_SEL{208, 112, 86};

    static constexpr const char* _TEXT_NAME = "#e4edf3";
    static constexpr const char* _TEXT_STATUS = "#d6e2ea";
    static constexpr const char* _TEXT_NAME_GREEN = "#e4f4ea";
    static constexpr const char* _TEXT_STATUS_GREEN = "#bfe8cb";
    static constexpr const char* _TEXT_NAME_RED = "#f0e2de";
    static constexpr const char* _TEXT_STATUS_RED = "#f2d3cb";
    static constexpr const char* _RECORDING_DOT = "#ff4d4f";

    static constexpr int _BORDER_RADIUS = 8;
    // Three lines of text, whatever the state, so the list never jumps.
    static constexpr int CARD_HEIGHT = 92;
    static constexpr int ACTION_HEIGHT = 22;

signals:
    // The card's button was clicked: the action's catalogue key.
    void action_requested(const QString& action_key);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _build_layout();
    void _apply_text_colors();
    void _update_action_button();
    // How much of the card the fill covers, 0 to 1.
    double _fill_fraction() const;

    TaskInfo task_info_;
    bool is_selected_ = false;
    bool file_missing_ = false;
    std::optional<std::uint64_t> output_size_; // a completed task's file, when it is there
    std::optional<std::size_t> queue_place_;
    QString action_key_;
    // The colours whose inline styles the labels carry now; restyling only
    // when they change keeps frequent updates cheap.
    QString applied_name_color_;
    QString applied_status_color_;
};

} // namespace larkspan
