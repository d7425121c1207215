#pragma once

class QWidget;

// Closes `janela` as the user would, so the port number is written, when the
// session ends the console: SIGTERM at logout, SIGINT from a terminal, SIGHUP
// when the terminal goes.
void fecharAoReceberSinal(QWidget& janela);
