#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The device side of a virtual serial port: a pseudo-terminal whose other end
// can be linked as <folder>/COM<n>, so that the programs open it exactly as
// they would open a real adapter.
//
// Writes never block: what the far end has not taken yet is queued and sent
// as the terminal drains. Received bytes arrive through `received`.
class PseudoTerminal : public QObject {
    Q_OBJECT
public:
    explicit PseudoTerminal(QObject* parent = nullptr);
    ~PseudoTerminal() override;

    // Opens a new pseudo-terminal in raw mode. False with a reason on failure.
    bool open(QString* error = nullptr);

    // Creates the symbolic link `linkPath` to the terminal. A stale link left
    // by an earlier run (its device gone) is replaced; a link to a device that
    // exists, a real adapter or another virtual device, is left alone, as is
    // any other file.
    bool linkAs(const QString& linkPath, QString* error = nullptr);

    // Closes the terminal, which the far end sees as its device going away,
    // and removes the link.
    void close();

    bool isOpen() const { return m_master >= 0; }
    QString devicePath() const { return m_devicePath; }
    QString linkPath() const { return m_linkPath; }
    // The device side's descriptor (non-blocking), for a loop that waits on
    // it without an event loop; -1 when closed.
    int descriptor() const { return m_master; }

    void write(const QByteArray& bytes);
    qsizetype pendingOutput() const { return m_outbox.size(); }

signals:
    void received(const QByteArray& bytes);

private:
    void readAvailable();
    void flushOutbox();

    int m_master = -1;
    // Held open so that the terminal survives the far end closing and
    // reopening it, as a physical port does.
    int m_slave = -1;
    QString m_devicePath;
    QString m_linkPath;
    QByteArray m_outbox;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
};
