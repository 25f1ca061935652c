/*
 * Opens or reveals a path in two steps: choose_opener turns the system and path into an
 * OpenerCommand without running anything, and launch_opener carries it out. A ShellOpen command
 * reports failure before launch_opener returns; a Launch command runs in a QProcess whose finished
 * and errorOccurred signals report failure and free the object. An empty handler is allowed and
 * means that failures go unheard.
 */
#include "ui/file_manager_opener.h"

#include "ui/ui_text.h"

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
    // No file is selected here, so revealing opens the folder around it: /data/clips/a.mp4 becomes
    // /data/clips.
    const QString target = reveal_file ? QFileInfo(path).absolutePath() : path;
    return {OpenerCommand::Kind::Launch, QStringLiteral("xdg-open"), {target}, {}};
}

QString opener_exit_reason(const QString& program, int exit_code)
{
    if (exit_code == 0) {
        return {};
    }
    return tr_text("opener_ended", {{"program", program.toStdString()}, {"status", static_cast<long long>(exit_code)}});
}

void launch_opener(const OpenerCommand& command, OpenFailureHandler on_failure)
{
    if (command.kind == OpenerCommand::Kind::ShellOpen) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(command.target)) && on_failure) {
            on_failure(tr_text("opener_no_application"));
        }
        return;
    }
    // Not a child of any window: closing the program must not end the
    // player or file manager that the opener started.
    auto* process = new QProcess();
    process->setProgram(command.program);
    process->setArguments(command.arguments);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Copied for the handlers, since command may be gone by the time they run.
    const QString program = command.program;
    QObject::connect(process, &QProcess::finished, process,
                     [process, program, on_failure](int exit_code, QProcess::ExitStatus status) {
                         // A process that fails to start never emits finished, so just one of the
                         // two handlers frees it.
                         process->deleteLater();
                         if (!on_failure) {
                             return;
                         }
                         if (status == QProcess::CrashExit) {
                             // The exit code means nothing after a crash, so -1 is shown in its
                             // place.
                             on_failure(tr_text("opener_ended", {{"program", program.toStdString()},
                                                                 {"status", static_cast<long long>(-1)}}));
                         } else if (exit_code != 0) {
                             on_failure(opener_exit_reason(program, exit_code));
                         }
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, program, on_failure](QProcess::ProcessError error) {
                         // A crash also arrives through finished; letting it pass here would
                         // report it twice.
                         if (error != QProcess::FailedToStart) {
                             return;
                         }
                         process->deleteLater();
                         if (on_failure) {
                             on_failure(tr_text("opener_not_started", {{"program", program.toStdString()}}));
                         }
                     });
    // Started only after both connections are made, because a failed start may be signalled from
    // within start().
    process->start(QIODevice::NotOpen);
}

} // namespace larkspan
