/*
 * Parses settings text into one flat hash keyed by the lower-cased section and key, and a set of
 * the section names seen. The list constructor reads each file alone and merges only sections not
 * already taken, so each section comes from one file. The typed readers all go through readString.
 * SettingsLocations picks the file list, and ProgramSettings feeds that list to the list
 * constructor.
 */
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

namespace {

QString valueKey(const QString &section, const QString &key)
{
    // The newline cannot occur inside a parsed line, so the joined key is unambiguous. Example:
    // Proxy and Host give "proxy\nhost".
    return section.trimmed().toLower() + QLatin1Char('\n') + key.trimmed().toLower();
}

} // namespace

IniFile::IniFile(const QString &fileName)
{
    read(fileName);
}

IniFile::IniFile(const QStringList &fileNames)
{
    for (const QString &fileName : fileNames) {
        IniFile one(fileName);
        for (auto it = one.m_values.cbegin(); it != one.m_values.cend(); ++it) {
            // The check uses only sections from earlier files; m_sections grows after the loop, so
            // every key of a section new to this file is kept.
            if (!m_sections.contains(it.key().section(QLatin1Char('\n'), 0, 0)))
                m_values.insert(it.key(), it.value());
        }
        m_sections.unite(one.m_sections);
    }
}

void IniFile::read(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Read as UTF-8. A leading byte order mark is dropped so that it does not cling to the first
    // section name.
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    QString section;
    // Split on '\n' alone; trimming removes a trailing '\r'.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const int end = line.indexOf(QLatin1Char(']'));
            // Without ']' the rest of the line is the name. Example: "[Proxy" gives Proxy.
            section = line.mid(1, end < 0 ? -1 : end - 1);
            m_sections.insert(section.trimmed().toLower());
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // Lines without '=' or starting with it are ignored.
        if (eq <= 0)
            continue;
        // Keys before any header go under the empty section, which is then recorded as a section
        // too.
        m_sections.insert(section.trimmed().toLower());
        const QString key = valueKey(section, line.left(eq));
        // The first occurrence wins, as with the Windows reader.
        if (!m_values.contains(key))
            m_values.insert(key, line.mid(eq + 1).trimmed());
    }
}

bool IniFile::contains(const QString &section, const QString &key) const
{
    return m_values.contains(valueKey(section, key));
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    return m_values.value(valueKey(section, key), defaultValue);
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    const QString text = readString(section, key);
    bool ok = false;
    int value = 0;
    // Example: $1F and 0x1f both give 31; 12abc fails and gives the default.
    if (text.startsWith(QLatin1Char('$')))
        value = text.midRef(1).toInt(&ok, 16);
    else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.midRef(2).toInt(&ok, 16);
    else
        value = text.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

bool IniFile::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    const QString text = readString(section, key);
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    // Neither word: an integer decides, and any other text gives the default through the 1 or 0
    // passed on.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

QStringList splitQuotedList(const QString &text, QChar delimiter, QChar quote)
{
    QStringList items;
    QString current;
    bool inQuotes = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Inside quotes the delimiter is plain text, and a doubled quote adds one quote. Example:
        // a;"b;""c""";d gives a, b;"c" and d.
        if (inQuotes) {
            if (c != quote)
                current += c;
            else if (i + 1 < text.size() && text.at(i + 1) == quote)
                current += text.at(++i);
            else
                inQuotes = false;
        } else if (c == quote) {
            inQuotes = true;
        } else if (c == delimiter) {
            items << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    items << current.trimmed();
    // Drops empty items, among them the last one when the text ends with the delimiter.
    items.removeAll(QString());
    return items;
}

QString SettingsFilePath(const QString &programFile)
{
    const QFileInfo info(programFile);
    // Example: /opt/app/desk.exe gives /opt/app/desk.ini, and desk without a suffix also gives
    // desk.ini.
    const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return QDir(info.path()).filePath(base + QStringLiteral(".ini"));
}

SettingsLocations SettingsLocations::forProgram(const QString &programFile)
{
    SettingsLocations l;
    l.beside = SettingsFilePath(programFile);
    const QString name = QFileInfo(l.beside).fileName();
    l.user = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                 .filePath(QStringLiteral("TimberDesk/") + name);
    // The variable, once set, even to empty, replaces the whole system path.
    l.system = qEnvironmentVariableIsSet("TIMBERDESK_SYSTEM_SETTINGS")
                   ? qEnvironmentVariable("TIMBERDESK_SYSTEM_SETTINGS")
                   : QStringLiteral("/etc/timberdesk/") + name;
    return l;
}

QStringList SettingsLocations::files() const
{
    // Existence is checked at call time. The user and system files are listed even when missing,
    // since a missing file reads as empty.
    if (QFileInfo::exists(beside))
        return {beside};
    return {user, system};
}

IniFile ProgramSettings(const QString &programFile)
{
    return IniFile(SettingsLocations::forProgram(programFile).files());
}

} // namespace platform
