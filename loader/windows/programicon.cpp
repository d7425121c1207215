/*
 * Asks the icon theme first and passes the built-in SVG as fallback.
 */
#include "programicon.h"

QIcon ProgramIcon() {
    return QIcon::fromTheme(QStringLiteral(FLASHMERE_DESKTOP_ID),
                            QIcon(QStringLiteral(":/flashmere/flashmere.svg")));
}
