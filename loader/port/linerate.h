#pragma once

#include <QtGlobal>

#include <optional>

// The bit rate a serial device's driver holds now, as it reports it back;
// nothing where it cannot be asked. A driver may round a rate it cannot make
// exactly, or keep another one.
std::optional<qint64> driverBaudRate(qintptr handle);

// Whether `actual` carries an 8N1 line meant for `wanted`: the receiver's
// sampling tolerates a few percent.
bool baudRateClose(qint64 actual, qint64 wanted);
