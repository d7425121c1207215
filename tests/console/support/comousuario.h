#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `tarefa` in a child process as the unprivileged user "nobody" and
// returns the text it gave; what a root test cannot see as root.
inline QString comoUsuarioComum(const std::function<QString()>& tarefa) {
    int canal[2];
    if (::pipe(canal) != 0)
        return QStringLiteral("<pipe>");
    const pid_t filho = ::fork();
    if (filho == 0) {
        ::close(canal[0]);
        constexpr uid_t Ninguem = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(Ninguem) != 0 || ::setuid(Ninguem) != 0)
            ::_exit(2);
        const QByteArray texto = tarefa().toUtf8();
        const bool ok =
            ::write(canal[1], texto.constData(), size_t(texto.size())) == ssize_t(texto.size());
        ::_exit(ok ? 0 : 1);
    }
    ::close(canal[1]);
    QByteArray lido;
    char bloco[512];
    for (ssize_t n; (n = ::read(canal[0], bloco, sizeof bloco)) > 0;)
        lido.append(bloco, n);
    ::close(canal[0]);
    int estado = 0;
    ::waitpid(filho, &estado, 0);
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0)
        return QStringLiteral("<filho falhou>");
    return QString::fromUtf8(lido);
}
