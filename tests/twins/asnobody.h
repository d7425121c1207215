// Runs a task in a child process as the unprivileged user "nobody" and gives
// back the text it returned: what a test running as root cannot see itself.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

// Nothing where the child could not be made, become nobody or answer.
inline std::optional<QString> asNobody(const std::function<QString()>& task) {
    constexpr uid_t Nobody = 65534;
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(2);
        const QByteArray text = task().toUtf8();
        const bool ok =
            ::write(channel[1], text.constData(), size_t(text.size())) == ssize_t(text.size());
        ::_exit(ok ? 0 : 1);
    }
    ::close(channel[1]);
    QByteArray text;
    char block[512];
    for (ssize_t n; (n = ::read(channel[0], block, sizeof block)) > 0;)
        text.append(block, n);
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return std::nullopt;
    return QString::fromUtf8(text);
}
