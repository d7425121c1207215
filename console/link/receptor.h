#pragma once

#include <QByteArray>

#include <optional>

// Cuts the bytes read from the port into messages. Each message ends with
// its CR and keeps it; an LF right after that CR belongs to the same line
// end, even when it arrives in a later read. Bytes after the last CR wait
// for their own CR, so nothing that arrives together is lost.
class Receptor {
public:
    void acrescentar(const QByteArray& bytes);

    // The oldest complete message, CR (and LF) included; nothing while none is complete.
    std::optional<QByteArray> proximaMensagem();

    bool temMensagem() const;
    // Forget everything, as when the port is opened afresh.
    void limpar();

private:
    QByteArray m_pendente;
    // The last message taken ended in a CR whose LF may still be on its way.
    bool m_aguardaLfDoCr = false;
};
