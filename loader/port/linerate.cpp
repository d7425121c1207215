#include "linerate.h"

#ifdef Q_OS_LINUX
// The termios2 interface reports any rate, not only the Bxxx constants; its
// header clashes with <termios.h>, which is why this file stands alone.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

#include <cstdlib>

std::optional<qint64> driverBaudRate(qintptr handle) {
#ifdef Q_OS_LINUX
    termios2 settings{};
    if (::ioctl(int(handle), TCGETS2, &settings) == 0)
        return qint64(settings.c_ospeed);
#else
    Q_UNUSED(handle);
#endif
    return std::nullopt;
}

bool baudRateClose(qint64 actual, qint64 wanted) {
    constexpr qint64 TolerancePercent = 2;
    return std::llabs(actual - wanted) * 100 <= wanted * TolerancePercent;
}
