#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace platform {

// Read-only settings file in the Windows "private profile" style: [Section] and Key=Value lines,
// names without regard to case, ';' comment lines. Values are taken as written (trimmed):
// QSettings would strip quotes and split at commas, and the lists we keep need both.
// A missing or unreadable file reads as empty, so every key gives its default.
class IniFile
{
public:
    explicit IniFile(const QString &fileName);
    // Several files, the first one first: a section is taken whole from the first file that has
    // it, so a proxy or a provider list is never half one file's and half another's.
    explicit IniFile(const QStringList &fileNames);

    bool contains(const QString &section, const QString &key) const;
    QString readString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    // Decimal, or hexadecimal with "0x" or "$"; anything else gives the default.
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    // An integer (non-zero is true), or "true"/"false"; anything else gives the default.
    bool readBool(const QString &section, const QString &key, bool defaultValue) const;

private:
    void read(const QString &fileName);

    QHash<QString, QString> m_values; // "section\nkey" in lower case -> value
    QSet<QString> m_sections;         // lower case
};

// The settings file of a program: its file name with the extension replaced by ".ini" (appended
// when there is none), beside it.
QString SettingsFilePath(const QString &programFile);

// Where the program's settings come from, the first one first. The file beside the program, when
// it is there, is the only one (a copy unpacked in a folder of its own keeps to itself); otherwise
// the user's file under the XDG config folder (TimberDesk/<name>.ini) before the system's
// (/etc/timberdesk/<name>.ini, or the file TIMBERDESK_SYSTEM_SETTINGS names), as an installed
// package has them.
struct SettingsLocations
{
    QString beside;
    QString user;
    QString system;

    static SettingsLocations forProgram(const QString &programFile);
    QStringList files() const;
};

// The program's settings as read from those files.
IniFile ProgramSettings(const QString &programFile);

// Splits a delimited list where items may be enclosed in double quotes (a doubled quote inside
// quotes stands for one). Items are trimmed; empty items are dropped.
QStringList splitQuotedList(const QString &text, QChar delimiter = QLatin1Char(';'),
                            QChar quote = QLatin1Char('"'));

} // namespace platform
