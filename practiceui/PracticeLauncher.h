#pragma once

#include "PracticeExchange.h"
#include "PracticeRun.h"

#include <QObject>
#include <QString>
#include <optional>

class PracticeStartup;

// What `timberdesk --practice` was asked for.
struct PracticeOptions
{
    QString scenario = QStringLiteral("short"); // a built-in scenario or a scenario file
    bool seller = false;                        // log in as the practice seller, not the buyer
    std::optional<quint32> seed;                // of the exchange's agents; random when not given
};

// Sets a practice run up before start-up: starts its exchange (and stops it when the launcher
// goes), reads the run, keeps this run's settings and files in a folder of their own and sets
// the start-up answers going.
class PracticeLauncher : public QObject
{
    Q_OBJECT
public:
    explicit PracticeLauncher(QObject *parent = nullptr);
    ~PracticeLauncher() override;

    // False with error() when the exchange or its run could not be had.
    bool begin(const PracticeOptions &options, const QString &programFile);
    const practice::PracticeRun &run() const { return m_run; }
    quint32 seed() const { return m_seed; }
    const QString &error() const { return m_error; }

private:
    practice::PracticeExchange m_exchange;
    practice::PracticeRun m_run;
    PracticeStartup *m_startup = nullptr;
    quint32 m_seed = 0;
    QString m_error;
};
