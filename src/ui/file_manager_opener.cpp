#include "ui/file_manager_opener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace larkspan {

OpenerCommand choose_opener(OsKind os, const QString& path, bool reveal_file)
{
    switch (os) {
    case OsKind::MacOS:
        if (reveal_file) {
            return {OpenerCommand::Kind::Launch, QStringLiteral("open"), {QStringLiteral("-R"), path}, {}};
        }
        return {OpenerCommand::Kind::Launch, QStringLiteral("open"), {path}, {}};
    case OsKind::Windows:
        if (reveal_file) {
            // explorer only understands backslashes after "/select,".
            QString native = path;
            native.replace(QLatin1Char('/'), QLatin1Char('\\'));
            return {OpenerCommand::Kind::Launch, QStringLiteral("explorer"), {QStringLiteral("/select,"), native}, {}};
        }
        return {OpenerCommand::Kind::ShellOpen, {}, {}, path};
    case OsKind::Other:
        break;
    }
    const QString target = reveal_file ? QFileInfo(path).absolutePath() : path;
    return {OpenerCommand::Kind::Launch, QStringLiteral("xdg-open"), {target}, {}};
}

std::optional<QString> launch_opener(const OpenerCommand& command)
{
    if (command.kind == OpenerCommand::Kind::ShellOpen) {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(command.target))) {
            return std::nullopt;
        }
        return QStringLiteral("no application can open %1").arg(command.target);
    }
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached()) {
        return std::nullopt;
    }
    return process.errorString();
}

} // namespace larkspan
