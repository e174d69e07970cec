#pragma once

#include <QChar>
#include <QLatin1String>
#include <QLocale>

// Number and date formats of the whole process. Qt has no process-wide format settings that
// can be overridden, so code that formats or reads numbers and dates takes them from here.
namespace platform {

inline constexpr QChar DecimalSeparator = QLatin1Char('.');
inline constexpr QChar ThousandSeparator = QLatin1Char(' ');
inline constexpr QChar DateSeparator = QLatin1Char('.');
inline constexpr QLatin1String ShortDateFormat{"dd.MM.yyyy", 10}; // the length: clang takes no strlen here

// Russian locale as the default for the process; called by the program entry before anything else.
void applyProcessFormats();

// The locale of the boxes that show and read numbers (spin boxes): the Russian locale would give
// them a decimal comma, and Qt cannot give it another separator. Blanks between digit groups
// are left to the boxes that format amounts themselves.
QLocale NumberLocale();

} // namespace platform
