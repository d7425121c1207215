#pragma once

#include "bootloader/bootloadertarget.h"
#include "bootloader/reactiontimes.h"
#include "bootloader/wireschedule.h"
#include "common/pseudoterminal.h"

#include <QObject>

#include <initializer_list>
#include <optional>

class PreciseTimer;

// A target microcontroller with its resident bootloader, reachable as a
// serial port through a pseudo-terminal linked as `linkPath` (for example
// <folder>/COM1). Runs on the event loop of the thread that owns it.
class VirtualTarget : public QObject {
    Q_OBJECT
public:
    explicit VirtualTarget(TargetProtocol protocol = {}, TargetBehaviour behaviour = {},
                           QObject* parent = nullptr);
    ~VirtualTarget() override;

    // Both take effect for bytes that arrive after the call.
    void setAnswerDelay(int milliseconds);
    // Paces both directions as an 8N1 line at `baud`; 0 for an unpaced line.
    void setBaud(int baud);

    bool start(const QString& linkPath, QString* error = nullptr);
    // Serves the terminal from a plain poll loop on this thread instead of the
    // event loop, so that the target's own wake-ups cost the loader as little
    // as they can. Returns the first of `signalNumbers` that arrives; SIGUSR1
    // among them resets the target instead. Signals still reach connected
    // slots, which run inside the loop. Call after start().
    int serveWithoutEventLoop(std::initializer_list<int> signalNumbers);
    // Closes the terminal, so the loader sees its device go away, and removes the link.
    void stop();
    bool isRunning() const { return m_terminal.isOpen(); }
    QString linkPath() const { return m_terminal.linkPath(); }

    // Restarts the target into its bootloader, which announces itself.
    void reset();

    const BootloaderTarget& target() const { return m_target; }
    const MemoryImage& flashImage() const { return m_target.flash(); }
    const MemoryImage& eepromImage() const { return m_target.eeprom(); }
    int linesReceived() const { return m_target.linesReceived(); }
    int recordsReceived() const { return m_target.recordsReceived(); }
    int resends() const { return m_target.resends(); }
    int filesCompleted() const { return m_target.filesCompleted(); }
    qint64 bytesReceived() const { return m_target.bytesReceived(); }
    qint64 bytesSent() const { return m_bytesSent; }
    // From each line's answer leaving the target to the first byte of what the
    // loader sends next: the loader's reaction, as the target sees it.
    const ReactionTimes& reactionTimes() const { return m_reactions; }
    void clearReactionTimes() { m_reactions.clear(); }

signals:
    void eventOccurred(const TargetEvent& event);
    // A record was judged (also a re-send and the end-of-file record).
    void lineReceived(int line, bool resend);
    void fileCompleted(bool eeprom, bool withErrors);

private:
    void arrived(const QByteArray& bytes);
    void takeArrival(const QByteArray& bytes, qint64 nowNs);
    void send(const QByteArray& answer, qint64 readyNs);
    void pump();
    void carry(qint64 nowNs);
    std::optional<qint64> nextWakeNs() const;
    void publishEvents();

    BootloaderTarget m_target;
    PseudoTerminal m_terminal;
    PreciseTimer* m_timer;
    qint64 m_answerDelayNs = 0;
    int m_baud = 0;
    WireSchedule m_incoming;
    WireSchedule m_outgoing;
    qint64 m_bytesSent = 0;
    ReactionTimes m_reactions;
    bool m_lineAnswerQueued = false;
    std::optional<qint64> m_lineAnswerLeftNs;
};
