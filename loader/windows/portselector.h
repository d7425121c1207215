#pragma once

#include "portnumbering.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <memory>

class QComboBox;

// Keeps the port list's items telling what each number opens: a tooltip
// naming the device (and for USB its maker, product and serial number) and a
// bold item for a port that is there. The list follows devices as they come
// and go, looked at again at most once a second and only when something in
// the device or link folders changed.
class PortSelector : public QObject {
    Q_OBJECT
public:
    PortSelector(QComboBox* combo, std::unique_ptr<PortNumbering> numbering,
                 QObject* parent = nullptr);
    // The real devices, with "COM<n>" links looked for in `filesFolder` and
    // the program's own folder.
    PortSelector(QComboBox* combo, const QString& filesFolder, QObject* parent = nullptr);

    // How long a change waits before the list is looked at again; changes
    // meanwhile are taken in the same look.
    void setRefreshDelay(int milliseconds) { m_delay.setInterval(milliseconds); }
    void refresh();
    const PortNumbering& numbering() const { return *m_numbering; }

signals:
    void refreshed();

private:
    void watchFolders();
    void showCurrentToolTip();

    QComboBox* m_combo;
    std::unique_ptr<PortNumbering> m_numbering;
    QFileSystemWatcher m_watcher;
    QTimer m_delay;
};
