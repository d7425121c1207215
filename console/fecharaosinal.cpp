#include "fecharaosinal.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A signal handler may only do async-signal-safe work: it writes one byte,
// and the event loop, woken by it, closes the window.
int canalSinal[2] = {-1, -1};

void avisarLaco(int) {
    const char byte = 0;
    [[maybe_unused]] const auto escrito = ::write(canalSinal[1], &byte, 1);
}

} // namespace

void fecharAoReceberSinal(QObject& dono, std::function<void()> fechar) {
    if (canalSinal[0] < 0 && ::pipe2(canalSinal, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals keep ending the console at once
    auto* aviso = new QSocketNotifier(canalSinal[0], QSocketNotifier::Read, &dono);
    QObject::connect(aviso, &QSocketNotifier::activated, &dono, [fechar = std::move(fechar)] {
        char byte = 0;
        while (::read(canalSinal[0], &byte, 1) == 1) {
        }
        fechar();
    });
    struct sigaction acao {};
    acao.sa_handler = avisarLaco;
    sigemptyset(&acao.sa_mask);
    acao.sa_flags = SA_RESTART;
    for (int sinal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction anterior {};
        if (sigaction(sinal, nullptr, &anterior) == 0 && anterior.sa_handler == SIG_IGN)
            continue;
        sigaction(sinal, &acao, nullptr);
    }
}
