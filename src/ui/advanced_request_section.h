#pragma once
#include "http/request_context.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace larkspan {

// The "Advanced" part of the new-download dialog: the User-Agent, the Cookie
// and more request headers, sent with every request of the task. Collapsed
// until opened, or until values are given to it. A referer given with the
// values is kept and passed on unseen.
class AdvancedRequestSection : public QWidget {
    Q_OBJECT

public:
    explicit AdvancedRequestSection(QWidget* parent = nullptr);

    // Fills the fields and opens the section when the context has anything.
    void set_context(const std::optional<http::RequestContext>& context);
    // What the fields say; absent when they say nothing (and no referer was
    // given). Absent too while refusal() has a text.
    std::optional<http::RequestContext> context() const;
    // Why the values cannot be sent; empty when they can.
    QString refusal() const { return refusal_; }
    bool is_open() const;
    void set_open(bool open);

    QPushButton* toggle_btn = nullptr;
    QWidget* body = nullptr;
    QLineEdit* user_agent_input = nullptr;
    QLineEdit* cookie_input = nullptr;
    QPlainTextEdit* headers_input = nullptr;
    QLabel* refusal_label = nullptr;

signals:
    // The values changed (their validity may have too).
    void changed();
    void opened_changed(bool open);

private:
    void _build_body();
    void _show_open(bool open);
    void _validate();

    std::optional<std::string> referer_;
    std::optional<http::RequestContext> context_;
    QString refusal_;
};

} // namespace larkspan
