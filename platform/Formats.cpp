#include "Formats.h"

#include <QLocale>

namespace platform {

void applyProcessFormats()
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

} // namespace platform
