/*
 * Creates a pseudo-terminal, publishes it under a symbolic link and moves bytes through its master
 * side. open() must succeed before linkAs(), and close() undoes both. Output goes through
 * m_outbox: write() appends and tries at once, and flushOutbox() runs again from the write
 * notifier while anything is left. Input is collected by readAvailable() and emitted in one piece.
 */
#include "common/pseudoterminal.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}
} // namespace

PseudoTerminal::PseudoTerminal(QObject* parent) : QObject(parent) {}

PseudoTerminal::~PseudoTerminal() {
    close();
}

bool PseudoTerminal::open(QString* error) {
    close();
    // O_NONBLOCK lets the read and write loops below run until the terminal has no more to give or
    // take, instead of hanging there. O_NOCTTY keeps it from becoming the process's controlling
    // terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        // The reason is read before ::close, which may overwrite errno.
        setError(error, QStringLiteral("cannot create a pseudo-terminal: %1").arg(systemError()));
        if (master >= 0)
            ::close(master);
        return false;
    }
    const char* name = ptsname(master);
    int slave = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        setError(error, QStringLiteral("cannot open the terminal side: %1").arg(systemError()));
        ::close(master);
        return false;
    }
    termios raw{};
    tcgetattr(slave, &raw);
    // Without raw mode the terminal layer would echo bytes back, hold input until a line ends and
    // translate CR and LF.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    m_master = master;
    m_slave = slave;
    m_devicePath = QString::fromLocal8Bit(name);
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::readAvailable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    // Enabled only while output is waiting: a terminal with room counts as writable, so the
    // notifier would otherwise fire without pause.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::flushOutbox);
    return true;
}

bool PseudoTerminal::linkAs(const QString& linkPath, QString* error) {
    if (!isOpen()) {
        setError(error, QStringLiteral("the pseudo-terminal is not open"));
        return false;
    }
    const QFileInfo existing(linkPath);
    // exists() follows the link, so this is true only when the target is there. A dangling link
    // fails it and is removed below.
    if (existing.isSymLink() && existing.exists()) {
        setError(error, QStringLiteral("%1 already links to %2, a device that exists; left alone "
                                       "(choose another port or remove the link)")
                            .arg(linkPath, existing.symLinkTarget()));
        return false;
    }
    if (existing.isSymLink()) {
        QFile::remove(linkPath);
    } else if (existing.exists()) {
        setError(error, QStringLiteral("%1 exists and is not a link; left alone").arg(linkPath));
        return false;
    }
    if (::symlink(m_devicePath.toLocal8Bit().constData(), linkPath.toLocal8Bit().constData()) !=
        0) {
        setError(error, QStringLiteral("cannot link %1: %2").arg(linkPath, systemError()));
        return false;
    }
    // Recorded only after success, so close() never removes a link that this object did not make.
    m_linkPath = linkPath;
    return true;
}

void PseudoTerminal::close() {
    // Must come before m_devicePath is cleared, as the link's target is compared with it.
    if (!m_linkPath.isEmpty()) {
        // Only remove the link if it still points at our terminal.
        if (QFileInfo(m_linkPath).symLinkTarget() == m_devicePath)
            QFile::remove(m_linkPath);
        m_linkPath.clear();
    }
    // The notifiers go before the descriptors are closed, so that none is left watching a number
    // the system may hand out again.
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
    m_outbox.clear();
    m_devicePath.clear();
}

void PseudoTerminal::write(const QByteArray& bytes) {
    if (!isOpen())
        return;
    m_outbox.append(bytes);
    flushOutbox();
}

void PseudoTerminal::flushOutbox() {
    while (!m_outbox.isEmpty()) {
        const ssize_t n = ::write(m_master, m_outbox.constData(), size_t(m_outbox.size()));
        if (n > 0) {
            // The terminal may take only part; the rest stays at the front, in order.
            m_outbox.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // full (EAGAIN) or failing: wait for the terminal to drain
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_outbox.isEmpty());
}

void PseudoTerminal::readAvailable() {
    char buffer[4096];
    QByteArray bytes;
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing left to read, or a failure; what was collected so far is still delivered.
        break;
    }
    if (!bytes.isEmpty())
        emit received(bytes);
}
