#include "portselector.h"

#include <QComboBox>
#include <QDir>

PortSelector::PortSelector(QComboBox* combo, std::unique_ptr<PortNumbering> numbering,
                           QObject* parent)
    : QObject(parent), m_combo(combo), m_numbering(std::move(numbering)) {
    setObjectName(QStringLiteral("portSelector"));
    m_delay.setSingleShot(true);
    // A burst of changes (node, then udev's links) is read once; the links'
    // own folders are watched too, so a look that comes before them is redone.
    m_delay.setInterval(250);
    connect(&m_delay, &QTimer::timeout, this, &PortSelector::refresh);
    const auto changed = [this] {
        if (!m_delay.isActive())
            m_delay.start();
    };
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(m_combo, &QComboBox::currentIndexChanged, this, &PortSelector::showCurrentToolTip);
    refresh();
}

PortSelector::PortSelector(QComboBox* combo, const QString& filesFolder, QObject* parent)
    : PortSelector(combo, std::make_unique<PortNumbering>(portLinkFolders(filesFolder)), parent) {}

void PortSelector::refresh() {
    // Must come first, since the tooltips and presence read below come from the numbering.
    m_numbering->refresh();
    QFont bold = m_combo->font();
    bold.setBold(true);
    for (int index = 0; index < m_combo->count(); ++index) {
        const int number = index + 1;
        m_combo->setItemData(index, m_numbering->toolTip(number), Qt::ToolTipRole);
        // An empty QVariant removes the font set earlier, so the item of an unplugged port loses
        // its bold face.
        m_combo->setItemData(index, m_numbering->isPresent(number) ? QVariant(bold) : QVariant(),
                             Qt::FontRole);
    }
    // The current index has not changed, so no signal would bring the box's own tooltip up to
    // date.
    showCurrentToolTip();
    watchFolders();
    emit refreshed();
}

// The by-id folder comes and goes with the first and last USB device, and a
// watched folder that disappears is dropped: the list is made again each time.
void PortSelector::watchFolders() {
    const QDir root(m_numbering->deviceRoot());
    QStringList folders = m_numbering->linkFolders();
    // The parent folders are watched as well, because a missing by-id folder cannot be: its
    // creation shows as a change in the folder above, and the refresh that follows adds it.
    folders << root.path() << root.filePath(QStringLiteral("serial"))
            << root.filePath(QStringLiteral("serial/by-id"));
    const QStringList watched = m_watcher.directories();
    for (const QString& folder : folders)
        if (!watched.contains(folder) && QDir(folder).exists())
            m_watcher.addPath(folder);
}

void PortSelector::showCurrentToolTip() {
    const int index = m_combo->currentIndex();
    m_combo->setToolTip(index < 0 ? QString()
                                  : m_combo->itemData(index, Qt::ToolTipRole).toString());
}
