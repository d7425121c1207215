#pragma once

// The command line's gang on real pseudo-terminals, each linked as COMn in a
// temporary program folder with a virtual target at the other end, all in
// this process's event loop.

#include "../../loader/e2e/rununtil.h"
#include "gangrun.h"
#include "reporter.h"

#include "bootloader/virtualtarget.h"

#include <QBuffer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <vector>

// The 3-second waits would cost real seconds; this clock moves by hand.
struct HandClock : Clock {
    qint64 seconds = 1000;
    qint64 wholeSeconds() const override { return seconds; }
};

// Test data of our own: every byte depends on its address, so a lost,
// doubled or shifted record shows.
inline MemoryImage patternImage(int size, std::uint32_t base, int seed) {
    MemoryImage image;
    quint32 x = 0x9E3779B9u ^ quint32(seed);
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        image.set(base + std::uint32_t(i), std::uint8_t(x >> 24));
    }
    return image;
}

struct CliFixture {
    // Targets on COM1..COMn, one behaviour each.
    explicit CliFixture(const QList<TargetBehaviour>& behaviours = {TargetBehaviour{}}) {
        for (qsizetype i = 0; i < behaviours.size(); ++i) {
            targets.push_back(std::make_unique<VirtualTarget>(TargetProtocol{}, behaviours[i]));
            QString error;
            if (!targets.back()->start(folder.filePath(QStringLiteral("COM%1").arg(i + 1)), &error))
                qFatal("virtual target: %s", qPrintable(error));
        }
        // Skip a 3-second wait once every download still running is in one:
        // the end-of-file wait, or a handshake with nothing answering. Other
        // downloads' line waits are never cut short this way.
        QObject::connect(&skipper, &QTimer::timeout, [this] {
            if (!gang)
                return;
            bool anyWaiting = false;
            for (qsizetype i = 0; i < gang->targetCount(); ++i) {
                TargetRun& target = gang->target(i);
                if (target.finished())
                    continue;
                const auto phase = target.phase();
                const bool waiting = phase == DownloadPhase::EndOfFileWait ||
                                     phase == DownloadPhase::JumpHandshake ||
                                     phase == DownloadPhase::ReadyHandshake;
                if (!waiting)
                    return;
                anyWaiting = true;
            }
            if (anyWaiting)
                clock.seconds += 3;
        });
        skipper.start(20);
        out.open(QIODevice::ReadWrite);
        err.open(QIODevice::ReadWrite);
    }

    QString write(const QString& name, const QByteArray& text) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    }

    // The download of `arguments` (as on the command line) on every target,
    // run to its end; the exit code, or -1 when it did not end.
    int run(const QStringList& arguments, Reporter::Mode mode = Reporter::Mode::Plain,
            int timeout = 30000) {
        const ParsedOptions parsed = parseCliOptions(arguments);
        if (!parsed.error.isEmpty())
            qFatal("arguments: %s", qPrintable(parsed.error));
        GangRun::Setup setup;
        setup.settings = applyOptions(parsed.options, LoaderSettings{});
        setup.settings.BaudIndex = 9;
        setup.ports =
            parsed.options.ports.isEmpty() ? QList<PortChoice>{{1, {}}} : parsed.options.ports;
        setup.programFolder = folder.path();
        setup.wait = parsed.options.wait;
        setup.policy = effectivePolicy(parsed.options, false);
        QStringList names;
        for (const PortChoice& port : setup.ports)
            names << port.name();
        reporter = std::make_unique<Reporter>(mode, out, err, names);
        gang = std::make_unique<GangRun>(setup, clock, *reporter, nullptr);
        int code = -1;
        QObject::connect(gang.get(), &GangRun::finished,
                         [&code](int exitCode) { code = exitCode; });
        if (beforeStart)
            beforeStart(*gang);
        gang->start();
        if (!runUntil([&code] { return code >= 0; }, timeout))
            qWarning("still running; output:\n%s\n%s", out.data().constData(),
                     err.data().constData());
        return code;
    }

    QString output() const { return QString::fromLocal8Bit(out.data()); }

    QTemporaryDir folder;
    std::vector<std::unique_ptr<VirtualTarget>> targets;
    HandClock clock;
    QTimer skipper;
    QBuffer out;
    QBuffer err;
    std::unique_ptr<Reporter> reporter;
    std::unique_ptr<GangRun> gang;
    std::function<void(GangRun&)> beforeStart;
};
