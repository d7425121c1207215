#pragma once

class QWidget;

// Closes `window` as the user would, so its settings are saved, when the
// session ends the program: SIGTERM at logout or from a process manager,
// SIGINT from a terminal, SIGHUP when the terminal goes. Call it before the
// window starts loading: a signal during the splash or the start-up warning
// closes the program the same way. A signal the program was started with
// ignored (nohup, a background job) stays ignored.
void CloseOnTerminationSignals(QWidget& window);
