/*
 * Sets Russian as the default locale and gives number boxes a C locale without digit grouping.
 */
#include "Formats.h"

#include <QLocale>

namespace platform {

void applyProcessFormats()
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

QLocale NumberLocale()
{
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

} // namespace platform
