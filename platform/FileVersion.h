#pragma once

#include <QByteArray>
#include <QString>

// Our stand-in for the Windows version resource. The program file carries a version block
// (app/VersionBlock.cpp.in): the signature, then entries, each a 16-bit little-endian name length,
// the name, a 16-bit value length and the value, closed by a zero name length and the bytes FE EF.
// Names are query paths such as "\VarFileInfo\Translation" (value: 16-bit language, 16-bit code
// page, little-endian) and "\StringFileInfo\041904E3\FileVersion" (value: text without NUL).
namespace platform {

// The first well-formed version block in the file, or empty (missing, garbled or unreadable).
QByteArray fileVersionInfo(const QString &fileName);
// Looks a name up in a block, without regard to case; false when it is not there.
bool queryVersionValue(const QByteArray &info, const QString &subBlock, QByteArray *value);

// The "FileVersion" text of the file's version block under its first translation, or empty.
QString FileVersionText(const QString &fileName);
// Any string of the block under its first translation, e.g. "InternalName".
QString fileVersionString(const QString &fileName, const QString &name);

// The bytes a version block starts with; used by tests to build files with a block.
QByteArray versionBlockSignature();

} // namespace platform
