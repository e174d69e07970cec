#pragma once

#include <QByteArray>
#include <cstring>

// Appending little-endian values to byte buffers, as both container and records store them.
namespace workbook {

inline void putU8(QByteArray &out, quint8 v)
{
    out.append(char(v));
}

inline void putU16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

inline void putU32(QByteArray &out, quint32 v)
{
    putU16(out, quint16(v & 0xFFFF));
    putU16(out, quint16(v >> 16));
}

inline void putF64(QByteArray &out, double v)
{
    quint64 bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(out, quint32(bits & 0xFFFFFFFFu));
    putU32(out, quint32(bits >> 32));
}

inline void setU32(QByteArray &out, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = char((v >> (8 * i)) & 0xFF);
}

} // namespace workbook
