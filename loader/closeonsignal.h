#pragma once

class QWidget;

// Closes `window` as the user would, so its settings are saved, when the
// session ends the program: SIGTERM at logout or from a process manager,
// SIGINT from a terminal, SIGHUP when the terminal goes. Call once the window
// is shown; a signal before then still ends the program at once, with nothing
// unsaved to lose.
void CloseOnTerminationSignals(QWidget& window);
