// A second opener of a device that reads whatever arrives, before the port
// under test can: its own reads then find nothing.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QSocketNotifier>
#include <QString>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

class SecondReader {
public:
    explicit SecondReader(const QString& device)
        : m_fd(::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (m_fd < 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            char block[256];
            for (ssize_t n; (n = ::read(m_fd, block, sizeof block)) > 0;)
                taken.append(block, n);
        });
    }
    ~SecondReader() {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

    QByteArray taken;

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
