#pragma once

#include <QString>

// The Intel HEX check that comes before a download, timed on the file the
// download sends: wall-clock seconds. Fails the benchmark when the file does
// not pass, since a check that stops early proves nothing about its cost.
double hexCheckSeconds(const QString& path);
