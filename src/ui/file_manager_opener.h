#pragma once
// How each desktop opens a file or folder, or reveals a file in its folder.
// The choice is pure so every system's rule is testable anywhere.
#include "constants/platform.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace larkspan {

struct OpenerCommand {
    enum class Kind {
        Launch,    // start `program` with `arguments`, detached
        ShellOpen, // the Windows shell's default action on `target`
    };
    Kind kind = Kind::Launch;
    QString program;
    QStringList arguments;
    QString target;

    bool operator==(const OpenerCommand&) const = default;
};

// macOS: "open" [-R] path. Windows: shell default action, or
// "explorer" "/select," path. Others: "xdg-open" with the path, or with its
// parent folder when revealing.
OpenerCommand choose_opener(OsKind os, const QString& path, bool reveal_file);

// Receives why opening failed, as the user reads it; may run later, on the
// GUI thread, when the opener ends unsuccessfully.
using OpenFailureHandler = std::function<void(const QString& reason)>;

// Starts the command without waiting for it. When it cannot start, or ends
// with a status other than 0 (xdg-open does when no application takes the
// file), `on_failure` hears why.
void launch_opener(const OpenerCommand& command, OpenFailureHandler on_failure);

// Why an opener that ended with `exit_code` opened nothing; empty for 0.
QString opener_exit_reason(const QString& program, int exit_code);

} // namespace larkspan
