/*
 * Converts text to and from Windows-1251 through one cached Qt codec, else the local 8-bit
 * encoding.
 */
#include "AnsiCodePage.h"

#include <QTextCodec>

namespace platform {

namespace {

QTextCodec *ansiCodec()
{
    // Looked up once; null when Qt lacks this codec.
    static QTextCodec *const codec = QTextCodec::codecForName("windows-1251");
    return codec;
}

} // namespace

QByteArray ToAnsi(const QString &text)
{
    QTextCodec *codec = ansiCodec();
    return codec ? codec->fromUnicode(text) : text.toLocal8Bit();
}

QString FromAnsi(const QByteArray &bytes)
{
    QTextCodec *codec = ansiCodec();
    return codec ? codec->toUnicode(bytes) : QString::fromLocal8Bit(bytes);
}

} // namespace platform
