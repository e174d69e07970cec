/*
 * Holds the updater's logic: it checks the positional arguments, takes the package file name from
 * the link, and unpacks a ZIP package into the program folder. Unpacking first reads the central
 * directory, then extracts and checks every entry in memory, and writes only when all entries have
 * passed. Before each write, the target's parent must be shown, with links resolved, to lie inside
 * the folder; the file itself goes through QSaveFile. Only stored and deflated entries are
 * accepted.
 */
#include "Refresher.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <QtEndian>
#include <zlib.h>

namespace refresher {

namespace {

bool blank(const QString &s)
{
    return s.trimmed().isEmpty();
}

// A name that is a single file name: no separators, not "." or "..".
bool plainName(const QString &name)
{
    // For example "Trader" passes; "", ".", "..", "bin/Trader" and "a\\b" do not.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

quint32 crc32Of(const QByteArray &data)
{
    // Computes the bitwise CRC-32 that ZIP stores, one bit at a time. The masked term is all ones
    // when the low bit is set and zero otherwise, which decides whether the constant is applied.
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

quint16 u16(const QByteArray &b, qint64 at)
{
    // ZIP stores every field little-endian; at is a byte offset into the archive.
    return qFromLittleEndian<quint16>(b.constData() + at);
}

quint32 u32(const QByteArray &b, qint64 at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

struct Entry
{
    QString name; // relative, '/'-separated, cleaned
    bool directory = false;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 packedSize = 0;
    quint32 size = 0;
    quint32 localOffset = 0;
};

// Clean relative name of an entry, or empty when it would leave the folder.
QString safeEntryName(const QString &raw)
{
    QString name = raw;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Absolute and drive-letter names are refused, e.g. "/etc/x" and "C:x" both give empty.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) ||
        (name.size() >= 2 && name.at(1) == QLatin1Char(':')))
        return {};
    // Empty parts are dropped, so "a//b/" becomes "a/b". Any ".." part refuses the whole name,
    // even in "a/../b".
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &p : parts) {
        if (p == QLatin1String(".."))
            return {};
    }
    return QDir::cleanPath(parts.join(QLatin1Char('/')));
}

bool readDirectory(const QByteArray &zip, QList<Entry> *entries, QString *error)
{
    const qint64 minEnd = 22;
    // The archive must start with a local file header; 22 bytes is the size of the smallest end
    // record.
    if (zip.size() < minEnd || !zip.startsWith("PK\x03\x04")) {
        *error = QStringLiteral("the package is not a ZIP archive");
        return false;
    }
    qint64 end = -1;
    // Searches backwards from the last place the end record could start, going at most 65535 bytes
    // further back, the longest comment the record can hold.
    for (qint64 at = zip.size() - minEnd; at >= 0 && at >= zip.size() - minEnd - 65535; --at) {
        if (u32(zip, at) == 0x06054b50u) {
            end = at;
            break;
        }
    }
    if (end < 0) {
        *error = QStringLiteral("the ZIP archive has no central directory");
        return false;
    }
    // The entry count and the directory's starting offset come from the end record.
    const quint16 count = u16(zip, end + 10);
    qint64 at = u32(zip, end + 16);
    for (int i = 0; i < count; ++i) {
        // Each directory record has 46 fixed bytes followed by a name, an extra field and a
        // comment; the next record starts after all three.
        if (at + 46 > zip.size() || u32(zip, at) != 0x02014b50u) {
            *error = QStringLiteral("the ZIP archive's directory is damaged");
            return false;
        }
        Entry e;
        e.method = u16(zip, at + 10);
        e.crc = u32(zip, at + 16);
        e.packedSize = u32(zip, at + 20);
        e.size = u32(zip, at + 24);
        const quint16 nameLength = u16(zip, at + 28);
        const qint64 skip = qint64(u16(zip, at + 30)) + u16(zip, at + 32);
        e.localOffset = u32(zip, at + 42);
        if (at + 46 + nameLength > zip.size()) {
            *error = QStringLiteral("the ZIP archive's directory is damaged");
            return false;
        }
        const QString raw = QString::fromUtf8(zip.mid(at + 46, nameLength));
        // A trailing separator marks a directory; the cleaned name loses it, so "lib/" becomes
        // "lib".
        e.directory = raw.endsWith(QLatin1Char('/')) || raw.endsWith(QLatin1Char('\\'));
        e.name = safeEntryName(raw);
        // One bad name fails the whole package before anything is written; "./" cleans to "." and
        // is refused here.
        if (e.name.isEmpty() || e.name == QLatin1String(".")) {
            *error = QStringLiteral("the package names a path outside the program folder: \"%1\"").arg(raw);
            return false;
        }
        entries->append(e);
        at += 46 + nameLength + skip;
    }
    return true;
}

bool entryData(const QByteArray &zip, const Entry &e, QByteArray *out, QString *error)
{
    const qint64 local = e.localOffset;
    if (local + 30 > zip.size() || u32(zip, local) != 0x04034b50u) {
        *error = QStringLiteral("damaged entry \"%1\"").arg(e.name);
        return false;
    }
    // The data start after the local header's own name and extra lengths, which are read here
    // because they need not match the directory's.
    const qint64 start = local + 30 + u16(zip, local + 26) + u16(zip, local + 28);
    if (start + e.packedSize > zip.size()) {
        *error = QStringLiteral("truncated entry \"%1\"").arg(e.name);
        return false;
    }
    const QByteArray packed = zip.mid(start, e.packedSize);
    // Method 0 is stored and 8 is deflate. Raw deflate with negative window bits is used because
    // ZIP entries carry no zlib header.
    if (e.method == 0) {
        *out = packed;
    } else if (e.method == 8) {
        out->resize(int(e.size));
        z_stream z{};
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
        z.avail_in = uInt(packed.size());
        z.next_out = reinterpret_cast<Bytef *>(out->data());
        z.avail_out = uInt(out->size());
        // With Z_FINISH, a buffer sized from the directory must end the stream in one call and
        // fill exactly size bytes.
        const bool ok = inflateInit2(&z, -MAX_WBITS) == Z_OK && inflate(&z, Z_FINISH) == Z_STREAM_END &&
                        z.total_out == e.size;
        inflateEnd(&z);
        if (!ok) {
            *error = QStringLiteral("cannot inflate entry \"%1\"").arg(e.name);
            return false;
        }
    } else {
        *error =
            QStringLiteral("entry \"%1\" uses an unknown compression method %2").arg(e.name).arg(e.method);
        return false;
    }
    // Stored entries are checked too: both the size and the CRC must match the directory.
    if (out->size() != qint64(e.size) || crc32Of(*out) != e.crc) {
        *error = QStringLiteral("entry \"%1\" fails its checksum").arg(e.name);
        return false;
    }
    return true;
}

// True when the path, with every symbolic link resolved, stays inside root.
bool insideFolder(const QString &root, const QString &path)
{
    // A path that does not exist has an empty canonical form and counts as outside. Root must
    // itself be canonical: "/opt/T" accepts "/opt/T/lib" but not "/opt/Tx".
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && (canonical == root || canonical.startsWith(root + QLatin1Char('/')));
}

} // namespace

QString usage()
{
    return QStringLiteral(
        "usage: Refresher <module name> <current version> <new version> <proxy host> <proxy port>\n"
        "                 <proxy user> <proxy password> <program folder> <download link> <ru|en>\n"
        "A blank proxy host, user or password (\" \") stands for none.");
}

std::optional<Arguments> parseArguments(const QStringList &args, QString *error)
{
    const auto fail = [error](const QString &text) {
        *error = text;
        return std::nullopt;
    };
    // Arguments are read by position, so the count must match exactly.
    if (args.size() != ArgumentCount)
        return fail(QStringLiteral("expected %1 arguments, got %2").arg(ArgumentCount).arg(args.size()));

    Arguments a;
    a.moduleName = args.at(0).trimmed();
    a.currentVersion = args.at(1).trimmed();
    a.newVersion = args.at(2).trimmed();
    // A blank host, user or password means none. Otherwise the user and password are kept
    // untrimmed, unlike the other fields.
    a.proxyHost = blank(args.at(3)) ? QString() : args.at(3).trimmed();
    a.proxyUser = blank(args.at(5)) ? QString() : args.at(5);
    a.proxyPassword = blank(args.at(6)) ? QString() : args.at(6);
    a.downloadUrl = args.at(8).trimmed();
    a.language = args.at(9).trimmed();

    if (!plainName(a.moduleName))
        return fail(QStringLiteral("the module name \"%1\" is not a plain file name").arg(args.at(0)));
    if (a.currentVersion.isEmpty() || a.newVersion.isEmpty())
        return fail(QStringLiteral("the current and the new version must not be empty"));
    bool ok = false;
    // For example "3128" passes, while "", "x" and "70000" fail; 0 is accepted only when no proxy
    // host is given.
    a.proxyPort = args.at(4).trimmed().toInt(&ok);
    if (!ok || a.proxyPort < 0 || a.proxyPort > 65535)
        return fail(QStringLiteral("the proxy port \"%1\" is not a number from 0 to 65535").arg(args.at(4)));
    if (!a.proxyHost.isEmpty() && a.proxyPort == 0)
        return fail(QStringLiteral("the proxy \"%1\" has no port").arg(a.proxyHost));

    const QString folder = args.at(7).trimmed();
    const QFileInfo folderInfo(folder);
    if (folder.isEmpty() || !folderInfo.isAbsolute())
        return fail(QStringLiteral("the program folder \"%1\" is not an absolute path").arg(args.at(7)));
    if (!folderInfo.isDir())
        return fail(QStringLiteral("the program folder \"%1\" does not exist").arg(args.at(7)));
    // Stored in canonical form, so that the later folder checks compare against the resolved path.
    a.folder = folderInfo.canonicalFilePath();

    // StrictMode rejects malformed links. The link must be http or https, have a host and end in a
    // plain file name.
    const QUrl url(a.downloadUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return fail(
            QStringLiteral("the download link \"%1\" is not an http or https address").arg(args.at(8)));
    if (packageFileName(a.downloadUrl).isEmpty())
        return fail(QStringLiteral("the download link \"%1\" names no package file").arg(args.at(8)));
    if (a.language != QLatin1String("ru") && a.language != QLatin1String("en"))
        return fail(QStringLiteral("the language \"%1\" is neither ru nor en").arg(args.at(9)));
    return a;
}

QString packageFileName(const QString &url)
{
    const QString name = QUrl(url).fileName(QUrl::FullyDecoded);
    return plainName(name) ? name : QString();
}

bool unpackPackage(const QByteArray &zip, const QString &folder, QString *error)
{
    QList<Entry> entries;
    if (!readDirectory(zip, &entries, error))
        return false;
    // Everything is read and checked before the first file is touched.
    QList<QPair<Entry, QByteArray>> files;
    // Directory entries carry no data; their empty array is kept only so the directory is created
    // in order.
    for (const Entry &e : entries) {
        QByteArray data;
        if (!e.directory && !entryData(zip, e, &data, error))
            return false;
        files.append({e, data});
    }

    // Resolved here as well, so a folder passed in any form is compared in its canonical form.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty()) {
        *error = QStringLiteral("the program folder \"%1\" does not exist").arg(folder);
        return false;
    }
    const QDir dir(root);
    for (const auto &[e, data] : files) {
        const QString target = dir.filePath(e.name);
        const QString parent = e.directory ? target : QFileInfo(target).path();
        // Checked before mkpath too, so that a link in the folder cannot make us create outside it.
        QString existing = parent;
        // Walks up to the nearest existing ancestor: for "<root>/a/b" with only "<root>/a"
        // present, "<root>/a" is checked. The size test stops the walk at root.
        while (!QFileInfo::exists(existing) && existing != root && existing.size() > root.size())
            existing = QFileInfo(existing).path();
        // The parent is checked again after mkpath, since canonicalFilePath can resolve it only
        // once it exists.
        if (!insideFolder(root, existing) || !dir.mkpath(parent) || !insideFolder(root, parent)) {
            *error =
                QStringLiteral("the package names a path outside the program folder: \"%1\"").arg(e.name);
            return false;
        }
        if (e.directory)
            continue;
        // An existing link or directory at the target is refused, not written through or replaced.
        if (QFileInfo(target).isSymLink() || QFileInfo(target).isDir()) {
            *error = QStringLiteral("\"%1\" in the program folder is not a plain file").arg(e.name);
            return false;
        }
        // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves
        // that file's old content. Files written earlier in the loop stay replaced.
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
            *error = QStringLiteral("cannot write \"%1\": %2").arg(target, file.errorString());
            return false;
        }
    }
    return true;
}

QString clientProgram(const Arguments &args)
{
    const QDir dir(args.folder);
    // The exact name is tried first, then its lower-case form, e.g. "Trader" then "trader"; only
    // an executable regular file is accepted.
    for (const QString &name : {args.moduleName, args.moduleName.toLower()}) {
        const QFileInfo info(dir.filePath(name));
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

} // namespace refresher
