#pragma once

#include <functional>

class QObject;

// Runs `fechar` from the event loop when the session ends the console:
// SIGTERM at logout, SIGINT from a terminal, SIGHUP when the terminal goes.
// A signal the console was started with ignored (nohup, a background job)
// stays ignored. `dono` owns the watch on the signals.
void fecharAoReceberSinal(QObject& dono, std::function<void()> fechar);
