#pragma once

#include "asnobody.h"

// Runs `tarefa` in a child process as the unprivileged user "nobody" and
// returns the text it gave; what a root test cannot see as root.
inline QString comoUsuarioComum(const std::function<QString()>& tarefa) {
    return asNobody(tarefa).value_or(QStringLiteral("<filho falhou>"));
}
