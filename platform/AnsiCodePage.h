#pragma once

#include <QByteArray>
#include <QString>

// The system's 8-bit code page of the trader's machines (Windows-1251). Passwords, signed texts and
// signature texts cross this boundary as 8-bit text, so both directions live in one place.
namespace platform {

QByteArray ToAnsi(const QString &text);
QString FromAnsi(const QByteArray &bytes);

} // namespace platform
