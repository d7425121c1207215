// The device a row of tests/twins/open-failure.txt names, for the console's
// and the loader's tests alike: a "real" row's device is made ready on this
// machine (a terminal another program holds, a plain file in a folder of its
// own), and the expected text is filled in with what was made.
#pragma once

#include "deviceholder.h"
#include "twintable.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>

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
