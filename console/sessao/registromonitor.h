#pragma once

#include "link/gravacaointeira.h" // how "Salvar como…" writes its file

#include <QByteArray>
#include <QString>
#include <QTime>

#include <optional>
#include <vector>

// The monitor's entries as they arrived, each with its time of arrival, and
// how they read: with the time in front or without. The window only shows
// these lines; what the operator types into the view is not part of the log.
class RegistroMonitor {
public:
    // "hh:mm:ss.mmm", the form the monitor shows and saves.
    static QString formatarHorario(QTime hora);

    void acrescentar(QTime hora, const QString& texto);
    // Puts new text in the last entry; it keeps the time its first text came.
    void substituirUltima(const QString& texto);
    void limpar();
    qsizetype quantidade() const { return qsizetype(m_fins.size()); }

    void definirMostrarHorario(bool mostrar) { m_mostrarHorario = mostrar; }
    bool mostraHorario() const { return m_mostrarHorario; }

    // Entry `indice` as shown: its time in front while times are shown.
    QString linha(qsizetype indice) const;
    // The file "Salvar como…" writes: each entry as shown, one per line, UTF-8.
    QByteArray paraSalvar() const;

private:
    // One run of text and where each entry ends, as the view keeps its
    // lines: a log that is never trimmed must stay small per entry. UTF-8,
    // as the entries are mostly ASCII and are saved as UTF-8.
    QByteArray m_texto;
    std::vector<qsizetype> m_fins;
    std::vector<int> m_horas; // milliseconds since midnight
    bool m_mostrarHorario = false;
};
