#include "ffmpeg_manager/child_process.h"

#include <QProcess>
#include <QStringList>

#include <stdexcept>

namespace larkspan {

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments)
    : process_(std::make_unique<QProcess>())
{
    QStringList args;
    for (const auto& argument : arguments)
        args << QString::fromStdString(argument);
    // A child that inherited the terminal would read keystrokes from it (or be
    // stopped when the program runs in the background).
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(QProcess::nullDevice());
    process_->start(QString::fromStdU16String(std::filesystem::absolute(program).u16string()), args);
    if (!process_->waitForStarted(-1))
        throw std::runtime_error(process_->errorString().toStdString());
}

ChildProcess::~ChildProcess()
{
    if (process_->state() != QProcess::NotRunning)
        kill();
}

bool ChildProcess::wait_for_exit(std::chrono::milliseconds limit)
{
    // waitForFinished() answers false for a process that ended earlier.
    if (process_->state() == QProcess::NotRunning)
        return true;
    return process_->waitForFinished(static_cast<int>(limit.count()));
}

void ChildProcess::kill()
{
    process_->kill();
    process_->waitForFinished(-1);
}

int ChildProcess::exit_code() const
{
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

} // namespace larkspan
