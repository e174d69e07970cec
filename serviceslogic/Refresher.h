#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The updater program's work, apart from its main(): reading the argument list the update check
// starts it with, unpacking the downloaded package into the program folder, finding the client to
// restart. No Widgets: the updater runs without a window.
namespace refresher {

// The argument list, in its order: module name, current version, new version, proxy host, proxy
// port, proxy user, proxy password, program folder, download link, language ("ru" or "en").
// A blank host, user or password stands for none.
struct Arguments
{
    QString moduleName;
    QString currentVersion;
    QString newVersion;
    QString proxyHost;
    int proxyPort = 0;
    QString proxyUser;
    QString proxyPassword;
    QString folder; // absolute, existing, without a trailing separator
    QString downloadUrl;
    QString language;
};

inline constexpr int ArgumentCount = 10;

// The arguments, or nothing with the reason in error.
std::optional<Arguments> parseArguments(const QStringList &args, QString *error);
QString usage();

// The package's file name from the link: its last path segment, or empty when it has none a
// file could safely be called by.
QString packageFileName(const QString &url);

// Unpacks a ZIP archive into folder. Every entry is checked before anything is written: an
// absolute name, a ".." part or a way out through a symbolic link refuses the whole package.
// Files are replaced by rename, so a running program file can be replaced too.
bool unpackPackage(const QByteArray &zip, const QString &folder, QString *error);

// The client program in the folder: the module name as given, or in lower case; empty if neither
// is an executable file there.
QString clientProgram(const Arguments &args);

} // namespace refresher
