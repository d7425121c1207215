#pragma once

#include <QString>
#include <QStringList>

// One download of a generated file by the loader's engine, against the
// target program started for it.
struct ScenarioSettings {
    QString targetProgram;
    QString folder;  // where the target links COM1 and the engine looks for it
    QString hexPath; // the application file
    qint64 lines = 0;
    qint64 fileBytes = 0;
    int baud = 0;           // the target's pacing; 0 for instant answers
    bool leanTarget = true; // the target's poll loop rather than its event loop
};

// How long the loader took from each line's answer leaving the target to the
// next line's first byte arriving there, as the target measured it.
struct ReactionFigures {
    qint64 count = 0;
    double medianUs = 0;
    double p99Us = 0;
    double totalSeconds = 0;
};

struct ScenarioResult {
    QStringList failures; // empty when the download went as it should
    QString outcome;      // the text of the final OK box
    double phaseSeconds = 0;
    double cpuSeconds = 0;    // the loader's own, over the line phase
    qint64 sends = 0;         // writes of a line during the line phase
    qint64 bytesSent = 0;     // their characters
    qint64 bytesReceived = 0; // answer characters taken in the line phase
    qint64 targetLines = -1;  // as the target counted them, -1 if it did not say
    qint64 targetResends = -1;
    ReactionFigures reaction; // count 0 if the target did not say
    QString targetLog;        // the target's output, for a failed run
};

ScenarioResult runScenario(const ScenarioSettings& settings);

// The bare exchange on this machine: lines per second and the writer's
// reaction, from the ping-pong program.
struct PingPongResult {
    QString failure; // empty when it ran
    double seconds = 0;
    double linesPerSecond = 0;
    ReactionFigures reaction;
};

// `baud` 0 answers at once; otherwise when such a line would have carried
// the line and its answer.
PingPongResult runPingPong(const QString& program, qint64 lines, int lineLength, int baud);
