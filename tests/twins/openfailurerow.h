// A row of tests/twins/open-failure.txt, for the console's and the loader's
// tests alike: a "real" row's device is made ready on this machine (a
// terminal another program holds, a plain file in a folder of its own), the
// other rows' cells are taken apart into what each side's reason is told, and
// the expected text is filled in with what was made.
#pragma once

#include "deviceholder.h"
#include "twintable.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class OpenFailureDevice {
public:
    explicit OpenFailureDevice(const TwinRow& row) : m_path(row["device"]) {}

    // Makes a real row's device; false, with error set, where it cannot.
    bool make() {
        if (m_path == QLatin1String("{held}")) {
            m_holder = std::make_unique<DeviceHolder>();
            if (!m_holder->hold()) {
                error = m_holder->error;
                return false;
            }
            m_path = m_holder->device();
        }
        m_path.replace(QStringLiteral("{dir}"), m_folder.path());
        if (m_path.endsWith(QStringLiteral("/plain"))) {
            if (QFile file(m_path); !file.open(QIODevice::WriteOnly)) {
                error = file.errorString();
                return false;
            }
        }
        return true;
    }

    QString path() const { return m_path; }

    // A side's expected text with the device and its holder's pid put in.
    QString expected(QString text) const {
        text.replace(QStringLiteral("{device}"), m_path);
        if (m_holder)
            text.replace(QStringLiteral("{pid}"), QString::number(m_holder->pid()));
        return text;
    }

    QString error;

private:
    QString m_path;
    QTemporaryDir m_folder;
    std::unique_ptr<DeviceHolder> m_holder;
};

// What a row that is not "real" says of the failed open and the device node;
// each side puts it in its own terms.
struct OpenFailureFacts {
    struct Owner {
        QString user;
        QString group;
        QString mode; // octal, "0660"
        bool groupMayReadWrite = false;
    };
    struct Holder {
        qint64 pid = 0;
        QString name;
    };

    OpenFailureFacts(const TwinRow& row, const QString& device) {
        failure = row["failure"];
        systemText = failure.section(u':', 1);
        const QString node = row["node"];
        folder = node == QLatin1String("folder");
        serialDevice = node != QLatin1String("not serial") && !folder;
        // "user:group mode"
        if (const QStringList parts = node.split(u' '); node.contains(u':') && parts.size() == 2)
            owner = Owner{parts[0].section(u':', 0, 0), parts[0].section(u':', 1), parts[1],
                          (parts[1].toInt(nullptr, 8) & 060) == 060};
        mayUse = row["may use"] == QLatin1String("yes");
        // "name pid"
        if (const QString h = row["holder"]; !h.isEmpty())
            holder = Holder{h.section(u' ', 1).toLongLong(), h.section(u' ', 0, 0)};
        modemManagerRunning = row["modem manager"] == QLatin1String("yes");
        cdc = device.contains(QStringLiteral("ttyACM"));
    }

    QString failure; // "permission", "not found", "settings" or "other:<text>"
    QString systemText;
    bool folder = false;
    bool serialDevice = true;
    std::optional<Owner> owner;
    bool mayUse = true;
    std::optional<Holder> holder;
    bool modemManagerRunning = false;
    bool cdc = false; // a ttyACM node
};
