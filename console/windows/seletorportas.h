#pragma once

#include "link/numeracaoportas.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <memory>

class QComboBox;

// Keeps the port selector's items telling what each number opens: a tooltip
// naming the device (and for USB its maker, product and serial number) and a
// bold item for a port that is there. The list follows devices as they come
// and go, looked at again at most once a second and only when something in
// the device or link folders changed.
class SeletorPortas : public QObject {
    Q_OBJECT
public:
    SeletorPortas(QComboBox* combo, std::unique_ptr<portas::NumeracaoPortas> numeracao,
                  QObject* pai = nullptr);
    // The real devices, with "COM<n>" links looked for in `pastaArquivos` and
    // the program's own folder.
    SeletorPortas(QComboBox* combo, const QString& pastaArquivos, QObject* pai = nullptr);

    // How long a change waits before the list is looked at again; changes
    // meanwhile are taken in the same look.
    void definirEspera(int milissegundos) { m_espera.setInterval(milissegundos); }
    void atualizar();
    // What port `numero` opens, from a fresh look (a device plugged in a
    // moment ago is found).
    QString dispositivo(int numero);
    const portas::NumeracaoPortas& numeracao() const { return *m_numeracao; }

signals:
    void atualizado();

private:
    void vigiarPastas();
    void mostrarDicaAtual();

    QComboBox* m_combo;
    std::unique_ptr<portas::NumeracaoPortas> m_numeracao;
    QFileSystemWatcher m_vigia;
    QTimer m_espera;
};
