#pragma once

// Small pieces both benchmark programs use.

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

[[noreturn]] inline void fail(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(text));
    std::exit(2);
}

inline const char* met(bool ok) {
    return ok ? "met" : "MISSED";
}

// This process's processor time so far, user and system.
inline double cpuSecondsNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
