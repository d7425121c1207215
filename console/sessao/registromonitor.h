#pragma once

#include "link/gravacaointeira.h" // how "Salvar como…" writes its file

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTime>

#include <functional>
#include <optional>
#include <vector>

struct Descarte;

// The monitor's log: its entries as they arrived, each with its time of
// arrival, and how they read: with the time in front or without. It decides
// what an entry says and which entry a drop report updates; the window only
// shows the entries, and what the operator types there is not part of the log.
//
// One copy of each entry, in one run of UTF-8 text (the entries are mostly
// ASCII and are saved as UTF-8), and a bound: once the log holds
// `limiteEntradas` entries or `limiteBytes` bytes of text, its oldest entries
// go, a sixty-fourth of the bound at a time, and a note says how many went.
class RegistroMonitor {
public:
    static constexpr qsizetype LimiteEntradas = 1'000'000;
    static constexpr qsizetype LimiteBytes = qsizetype(64) << 20;

    enum class Mudanca {
        Acrescentadas,     // entries after the ones seen before
        UltimaSubstituida, // the last entry says something new
        AntigasDescartadas,
        Limpo,
        Horario, // every entry reads differently
    };
    // Tells the view what changed; it reads the entries it needs.
    std::function<void(Mudanca)> aoMudar;

    explicit RegistroMonitor(qsizetype limiteEntradas = LimiteEntradas,
                             qsizetype limiteBytes = LimiteBytes)
        : m_limiteEntradas(limiteEntradas), m_limiteBytes(limiteBytes) {}

    // "hh:mm:ss.mmm", the form the monitor shows and saves.
    static QString formatarHorario(QTime hora);

    // "[>] " and the frame, without its CR.
    void registrarEnviado(QTime hora, const QByteArray& quadro);
    // "[<] " and the received text. Its closing CR (or CR LF) ends the
    // entry; any other control byte is shown as a symbol.
    void registrarRecebido(QTime hora, const QByteArray& texto);
    // A frame that never left: the port was closed. Never shown as sent.
    void registrarNaoEnviado(QTime hora, const QByteArray& quadro);
    // Received bytes dropped because no CR came to end them: the first of
    // them and how many. A run's later report updates its entry while that
    // entry is still the last one, so a run takes one entry however long.
    void registrarDescartado(QTime hora, const Descarte& descarte);
    // Why something failed (a port that did not open).
    void registrarFalha(QTime hora, const QString& motivo);
    void acrescentar(QTime hora, const QString& texto);
    void limpar();

    // Entries are numbered from the first one since the last clearing; the
    // oldest leave at the bound, so the first kept may be past 0.
    qint64 primeira() const { return m_primeira; }
    qint64 fim() const { return m_primeira + quantidade(); }
    qsizetype quantidade() const { return qsizetype(m_fins.size()); }
    qsizetype bytesDeTexto() const { return m_texto.size(); }
    // How many of the oldest entries the bound took, and the note that says so.
    qint64 descartadas() const { return m_primeira; }
    QString nota() const;

    void definirMostrarHorario(bool mostrar);
    bool mostraHorario() const { return m_mostrarHorario; }

    // Entry `numero` as shown: its time in front while times are shown.
    QString linha(qint64 numero) const;
    // Its text alone, in UTF-8, without the time.
    QByteArrayView texto(qint64 numero) const;
    // The file "Salvar como…" writes: the note, if any, then each entry as
    // shown, one per line, UTF-8.
    QByteArray paraSalvar() const;

private:
    void entradaNova(QTime hora, const QString& texto);
    void aplicarLimite();
    void avisar(Mudanca mudanca) const {
        if (aoMudar)
            aoMudar(mudanca);
    }

    qsizetype m_limiteEntradas;
    qsizetype m_limiteBytes;
    QByteArray m_texto;
    // Where each entry ends in m_texto; the bound keeps the text far below 4 GiB.
    std::vector<quint32> m_fins;
    std::vector<qint32> m_horas; // milliseconds since midnight
    qint64 m_primeira = 0;
    bool m_ultimaEDescarte = false; // the last entry reports a run still going
    bool m_mostrarHorario = false;
};
