// Another program that holds a pseudo-terminal open the plain way, without a
// lock file or TIOCEXCL, as cat or screen do. Its program name is longer than
// the 15 characters the kernel keeps of a command name.
#pragma once

#include "common/pseudoterminal.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>

class DeviceHolder {
public:
    static constexpr char ProgramName[] = "a-long-holder-name";

    ~DeviceHolder() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool hold() {
        if (!m_terminal.open(&error))
            return false;
        const QString program = m_folder.filePath(QLatin1String(ProgramName));
        if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program) ||
            !QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner)) {
            error = QStringLiteral("cannot make %1").arg(program);
            return false;
        }
        m_process.setStandardInputFile(m_terminal.devicePath());
        // Only the terminal: a master inherited from the test would make the
        // holder the terminal's far end.
        m_process.setChildProcessModifier([] {
            for (int fd = 3; fd < 1024; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        });
        m_process.start(program, {QStringLiteral("60")});
        if (!m_process.waitForStarted()) {
            error = m_process.errorString();
            return false;
        }
        return true;
    }
    QString device() const { return m_terminal.devicePath(); }
    qint64 pid() const { return m_process.processId(); }

    QString error;

private:
    PseudoTerminal m_terminal;
    QTemporaryDir m_folder;
    QProcess m_process;
};
