#include "CompoundFile.h"

#include "LittleEndian.h"

namespace workbook {

namespace {

constexpr int SectorSize = 512;
constexpr int MiniStreamCutoff = 4096;
constexpr int FatEntriesPerSector = SectorSize / 4;
constexpr int HeaderFatSlots = 109;
constexpr quint32 FreeSector = 0xFFFFFFFF;
constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 FatSector = 0xFFFFFFFD;
constexpr quint32 NoStream = 0xFFFFFFFF;

enum EntryType : quint8 { Stream = 2, RootStorage = 5 };
enum EntryColour : quint8 { Black = 1 };

int sectorsFor(qint64 bytes)
{
    return int((bytes + SectorSize - 1) / SectorSize);
}

void putEntry(QByteArray &dir, const QString &name, EntryType type, quint32 child, quint32 start,
              quint32 size)
{
    QByteArray entry;
    const QString shortName = name.left(31);
    for (QChar c : shortName)
        putU16(entry, c.unicode());
    entry.append(64 - entry.size(), '\0');
    putU16(entry, quint16((shortName.size() + 1) * 2));
    putU8(entry, type);
    putU8(entry, Black);
    putU32(entry, NoStream); // left sibling
    putU32(entry, NoStream); // right sibling
    putU32(entry, child);
    entry.append(16 + 4 + 8 + 8, '\0'); // class id, state bits, creation and modification times
    putU32(entry, start);
    putU32(entry, size);
    putU32(entry, 0); // high half of the size, always 0 in version 3
    dir.append(entry);
}

void putUnusedEntry(QByteArray &dir)
{
    QByteArray entry(128, '\0');
    setU32(entry, 68, NoStream);
    setU32(entry, 72, NoStream);
    setU32(entry, 76, NoStream);
    dir.append(entry);
}

} // namespace

QByteArray compoundFile(const QString &name, QByteArray stream)
{
    if (stream.size() < MiniStreamCutoff)
        stream.append(MiniStreamCutoff - stream.size(), '\0');
    const int streamSectors = sectorsFor(stream.size());
    const int dirSectors = 1;
    // The allocation table also has to list its own sectors.
    int fatSectors = 1;
    while (fatSectors * FatEntriesPerSector < streamSectors + dirSectors + fatSectors)
        ++fatSectors;
    // Workbooks this large are far beyond what a document holds; the header's table slots suffice.
    Q_ASSERT(fatSectors <= HeaderFatSlots);

    const quint32 firstFat = quint32(streamSectors);
    const quint32 dirStart = firstFat + quint32(fatSectors);

    QByteArray header;
    header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.append(16, '\0'); // class id
    putU16(header, 0x003E);  // minor version
    putU16(header, 0x0003);  // major version: 512-byte sectors
    putU16(header, 0xFFFE);  // byte order mark
    putU16(header, 9);       // sector shift
    putU16(header, 6);       // mini sector shift
    header.append(6, '\0');
    putU32(header, 0); // directory sectors (always 0 in version 3)
    putU32(header, quint32(fatSectors));
    putU32(header, dirStart);
    putU32(header, 0); // transaction signature
    putU32(header, MiniStreamCutoff);
    putU32(header, EndOfChain); // first mini FAT sector
    putU32(header, 0);
    putU32(header, EndOfChain); // first DIFAT sector
    putU32(header, 0);
    for (int i = 0; i < HeaderFatSlots; ++i)
        putU32(header, i < fatSectors ? firstFat + quint32(i) : FreeSector);

    QByteArray fat;
    for (int i = 0; i < streamSectors; ++i)
        putU32(fat, i + 1 < streamSectors ? quint32(i + 1) : EndOfChain);
    for (int i = 0; i < fatSectors; ++i)
        putU32(fat, FatSector);
    putU32(fat, EndOfChain); // the directory's one sector
    while (fat.size() < fatSectors * SectorSize)
        putU32(fat, FreeSector);

    QByteArray dir;
    putEntry(dir, QStringLiteral("Root Entry"), RootStorage, 1, EndOfChain, 0);
    putEntry(dir, name, Stream, NoStream, 0, quint32(stream.size()));
    putUnusedEntry(dir);
    putUnusedEntry(dir);

    stream.append(streamSectors * SectorSize - stream.size(), '\0');
    QByteArray file;
    file.reserve(SectorSize + stream.size() + fat.size() + dir.size());
    file.append(header);
    file.append(stream);
    file.append(fat);
    file.append(dir);
    return file;
}

} // namespace workbook
