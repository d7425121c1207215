#pragma once

#include <QByteArray>

#include <optional>

// Cuts the bytes read from the port into messages. Each message ends with
// its CR and keeps it; an LF right after that CR belongs to the same line
// end, even when it arrives in a later read. Bytes after the last CR wait
// for their own CR, so nothing that arrives together is lost. Every byte is
// scanned once, however the messages are split across reads.
class Receptor {
public:
    // A module's own receive buffer holds no more: a longer run without a CR
    // is noise (a wrong baud rate, a broken line), not a message.
    static constexpr qsizetype LimiteSemCr = 4096;

    // Returns the bytes dropped because they waited too long for a CR;
    // nothing in the normal case.
    QByteArray acrescentar(const QByteArray& bytes);

    // The oldest complete message, CR (and LF) included; nothing while none is complete.
    std::optional<QByteArray> proximaMensagem();

    qsizetype mensagensCompletas() const;
    // Forget everything, as when the port is opened afresh.
    void limpar();

private:
    void pularLfDoCrAnterior();

    QByteArray m_bytes;
    qsizetype m_inicio = 0;      // the first byte not yet taken
    qsizetype m_inicioCauda = 0; // the first byte after the last CR
    // The last message taken ended in a CR whose LF may still be on its way.
    bool m_aguardaLfDoCr = false;
};
