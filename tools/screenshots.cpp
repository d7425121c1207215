// Takes the documentation pictures of both programs, each against its
// virtual device in this process. Run it on an X server from a neutral home
// folder, since the loader's picture shows the firmware files' paths:
//   HOME=/home/user xvfb-run -a -s '-screen 0 1280x1024x24' build/tools/screenshots docs

#include "pictures.h"

#include <QApplication>
#include <QTextStream>

bool savePicture(const QPixmap& picture, const QDir& folder, const char* name) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    if (picture.isNull() || !picture.save(path, "PNG")) {
        QTextStream(stderr) << "screenshots: cannot write " << path << Qt::endl;
        return false;
    }
    QTextStream(stdout) << path << Qt::endl;
    return true;
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: screenshots <output folder>" << Qt::endl;
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "screenshots: cannot create " << folder.path() << Qt::endl;
        return 1;
    }
    return takeConsolePictures(folder) && takeLoaderPictures(folder) ? 0 : 1;
}
