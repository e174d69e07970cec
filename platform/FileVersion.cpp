/*
 * Finds and reads a version block inside a program file. fileVersionInfo maps or reads the file,
 * scans it for the signature and returns a copy of the first block that blockLength accepts;
 * queryVersionValue walks the entries of such a block by name. fileVersionString chains the two:
 * the translation entry gives the hex digits of a string path, and that path is then looked up.
 */
#include "FileVersion.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <climits>
#include <cstring>

namespace platform {

namespace {

// The closing bytes that follow the zero name length.
const char BlockEnd[] = {'\0', '\0', '\xFE', '\xEF'};

quint16 read16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}

// Length of the well-formed block starting at pos, or 0.
int blockLength(const QByteArray &data, int pos)
{
    const int size = data.size();
    // Walks the length-prefixed name and value pairs, checking that each length field fits before
    // reading it; a truncated block gives 0.
    int p = pos + versionBlockSignature().size();
    for (;;) {
        if (p + 2 > size)
            return 0;
        const int nameLength = read16(data.constData() + p);
        if (nameLength == 0)
            break;
        p += 2 + nameLength;
        if (p + 2 > size)
            return 0;
        p += 2 + read16(data.constData() + p);
    }
    if (p + int(sizeof BlockEnd) > size || memcmp(data.constData() + p, BlockEnd, sizeof BlockEnd) != 0)
        return 0;
    // Counted from pos, so the signature and the closing bytes are included.
    return p + int(sizeof BlockEnd) - pos;
}

} // namespace

QByteArray versionBlockSignature()
{
    // Kept reversed here, so that the reader's own copy is never taken for a block.
    QByteArray reversed("OFNI_NOISREV_DT#");
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

QByteArray fileVersionInfo(const QString &fileName)
{
    QFile file(fileName);
    // Empty files and files over INT_MAX bytes are rejected, since the sizes here are int.
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0 || file.size() > INT_MAX)
        return {};
    const uchar *mapped = file.map(0, file.size());
    // fromRawData wraps the mapping without copying; when mapping fails, the whole file is read
    // instead.
    const QByteArray data =
        mapped ? QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), int(file.size()))
               : file.readAll();
    const QByteArray signature = versionBlockSignature();
    // Each occurrence of the signature is tried in turn, so a stray one without a well-formed
    // block after it is passed over.
    for (int pos = data.indexOf(signature); pos >= 0; pos = data.indexOf(signature, pos + 1)) {
        if (const int length = blockLength(data, pos))
            return QByteArray(data.constData() + pos, length); // a deep copy: the mapping ends here
    }
    return {};
}

bool queryVersionValue(const QByteArray &info, const QString &subBlock, QByteArray *value)
{
    // After this check the loop reads lengths without bounds checks, because blockLength has
    // proved that every entry lies inside info.
    if (blockLength(info, 0) == 0)
        return false;
    const QByteArray wanted = subBlock.toUtf8();
    int p = versionBlockSignature().size();
    for (;;) {
        const int nameLength = read16(info.constData() + p);
        if (nameLength == 0)
            return false;
        const QByteArray name = info.mid(p + 2, nameLength);
        p += 2 + nameLength;
        const int valueLength = read16(info.constData() + p);
        // Names are compared as UTF-8 bytes without regard to case; the first match wins.
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) {
            *value = info.mid(p + 2, valueLength);
            return true;
        }
        p += 2 + valueLength;
    }
}

QString fileVersionString(const QString &fileName, const QString &name)
{
    // 1. The version information of the file; none gives the empty text.
    const QByteArray info = fileVersionInfo(fileName);
    if (info.isEmpty())
        return {};

    // 2. The first entry of the translation table, as 8 upper-case hex digits, language first.
    QByteArray translation;
    if (!queryVersionValue(info, QStringLiteral("\\VarFileInfo\\Translation"), &translation) ||
        translation.size() < 4)
        return {};
    // Example: translation bytes 19 04 E3 04 read as 0x0419 and 0x04E3, which give 041904E3.
    const QString digits = QStringLiteral("%1%2")
                               .arg(read16(translation.constData()), 4, 16, QLatin1Char('0'))
                               .arg(read16(translation.constData() + 2), 4, 16, QLatin1Char('0'))
                               .toUpper();

    // 3. The string under those digits.
    QByteArray text;
    if (!queryVersionValue(info, QStringLiteral("\\StringFileInfo\\%1\\%2").arg(digits, name), &text))
        return {};
    return QString::fromUtf8(text);
}

QString FileVersionText(const QString &fileName)
{
    return fileVersionString(fileName, QStringLiteral("FileVersion"));
}

} // namespace platform
