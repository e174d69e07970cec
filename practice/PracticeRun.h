#pragma once

#include "PracticeReport.h"
#include "StartupComponents.h"

#include <QString>
#include <optional>

// A practice run: the client on a local exchange of its own, logged in as a practice login, with
// settings and files apart from the user's real ones. No Widgets.
namespace practice {

struct PracticeRun
{
    QString baseUrl; // of the practice exchange
    QString scenario;
    int sessionId = 0;
    QString login;        // the practice buyer or seller
    QString reportFolder; // where the report's CSV files go
};

// <AppDataLocation>/practice: trader.ini and the activity files of practice runs.
QString practiceFolder();

// Path discovery of this run asks the practice exchange, straight and through no proxy, whatever
// the settings file says; nothing is written back to it.
void pointDiscoveryAt(startup::PathLoader &discovery, const QString &baseUrl);

// The update check of a practice run: none. The practice exchange is no source of program versions.
class NoUpdate : public startup::Updater
{
public:
    int PrepareFiles(const QString &) override { return 0; }
    QString GetIniPath(const QString &) override { return QString(); }
    int Execute() override { return 0; }
};

// The exchange's answers, read; nothing with a message the user can read.
std::optional<PracticeInfo> fetchPracticeInfo(const QString &baseUrl, QString *error);
std::optional<Report> fetchReport(const QString &baseUrl, const QString &login, QString *error);

} // namespace practice
