#pragma once
#include "http/request_context.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace larkspan {

class ElidedLabel;

// The "Advanced" part of the new-download dialog: the User-Agent, the Cookie,
// the Referer and more request headers, sent with every request of the task.
// Collapsed until opened, or until values are given to it. Scoped cookies
// given with the values (each bound to its site, as a browser holds them) are
// kept and passed on; the section names how many there are and where they
// go, never their values.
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
    QLineEdit* referer_input = nullptr;
    // "Cookies: 3, sent only to a.example, b.example"; hidden when there are none.
    ElidedLabel* scoped_cookies_label = nullptr;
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

    void _show_scoped_cookies();

    std::shared_ptr<const std::vector<http::Cookie>> scoped_cookies_;
    std::optional<http::RequestContext> context_;
    QString refusal_;
};

} // namespace larkspan
