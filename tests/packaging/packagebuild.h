#pragma once

// Running the tools that build, inspect and install the Debian package.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace packaging {

constexpr int ProcessTimeoutMs = 120000;

struct Run {
    int exitCode = -1;
    QByteArray output; // standard output and error
};

inline Run
RunProgram(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
           const QString& folder = QString()) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(ProcessTimeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return {-1, process.readAll() + process.errorString().toUtf8()};
    return {process.exitCode(), process.readAll()};
}

// Makes the package of this build tree in `folder`: its path, or empty with
// cpack's output in `why`.
inline QString BuildPackage(const QString& folder, QByteArray* why) {
    const Run cpack =
        RunProgram(QStringLiteral(CPACK_COMMAND),
                   {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), folder,
                    QStringLiteral("--config"), QStringLiteral(BUILD_DIR "/CPackConfig.cmake")});
    const QStringList packages = QDir(folder).entryList({QStringLiteral("*.deb")});
    if (cpack.exitCode != 0 || packages.size() != 1) {
        *why = cpack.output;
        return {};
    }
    return QDir(folder).filePath(packages.first());
}

} // namespace packaging
