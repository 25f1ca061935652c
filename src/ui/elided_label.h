#pragma once
#include <QLabel>
#include <QString>

namespace larkspan {

// A one-line label that cuts its text at the right with an ellipsis when it
// does not fit, and then offers the whole text as its tool tip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& full_text() const { return full_text_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _update_elided_text();

    QString full_text_;
};

} // namespace larkspan
