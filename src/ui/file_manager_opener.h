#pragma once
// How each desktop opens a file or folder, or reveals a file in its folder.
// The choice is pure so every system's rule is testable anywhere.
#include "constants/platform.h"

#include <QString>
#include <QStringList>

#include <optional>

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

// Starts the command without waiting for it. nullopt on success, otherwise
// the failure's message.
std::optional<QString> launch_opener(const OpenerCommand& command);

} // namespace larkspan
