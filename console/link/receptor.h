#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

// Bytes of one run without a CR dropped because no CR came in time: how
// many so far, and the first few to show what they were. Only the head is
// kept, whatever the count.
struct Descarte {
    static constexpr qsizetype TamanhoCabeca = 64;
    QByteArray cabeca;
    qint64 quantidade = 0;
    // The run had dropped bytes before: this report replaces the last one.
    bool continuacao = false;
};

// Cuts the bytes read from the port into messages. Each message ends with
// its CR and keeps it; an LF right after that CR belongs to the same line
// end, even when it arrives in a later read. Bytes after the last CR wait
// for their own CR, so nothing that arrives together is lost. Every byte is
// scanned once, however the messages are split across reads.
class Receptor {
public:
    // A module's own receive buffer holds no more: a longer run without a CR
    // is noise (a wrong baud rate, a broken line), not a message. As the
    // module does, each byte past a full buffer drops the buffer, so what is
    // kept does not depend on how the bytes were split into reads.
    static constexpr qsizetype LimiteSemCr = 4096;

    // Returns what was dropped, one report per run; nothing in the normal case.
    std::vector<Descarte> acrescentar(QByteArrayView bytes);

    // The oldest complete message, CR (and LF) included; nothing while none is complete.
    std::optional<QByteArray> proximaMensagem();

    // Forget everything, as when the port is opened afresh.
    void limpar();

private:
    void pularLfDoCrAnterior();
    // Appends one run of bytes without a CR, dropping what overflows the limit.
    void acrescentarSemCr(QByteArrayView trecho, std::vector<Descarte>& descartes);

    QByteArray m_bytes;
    qsizetype m_inicio = 0;      // the first byte not yet taken
    qsizetype m_inicioCauda = 0; // the first byte after the last CR
    // The last message taken ended in a CR whose LF may still be on its way.
    bool m_aguardaLfDoCr = false;
    Descarte m_corrida; // what the run now waiting for its CR has dropped
};
