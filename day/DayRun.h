#pragma once

#include "DayRecord.h"
#include "FaultGate.h"
#include "FaultPlan.h"

#include <QList>
#include <QString>
#include <QStringList>

// An unattended trading day: the local exchange with a scenario on a compressed clock, behind a
// fault gate, and three real clients (a buyer, a seller, the broker) driven by their intentions;
// once in the day the exchange is stopped and started again over its store. At the end the clients'
// record is checked against the exchange's.
namespace day {

// The exchange stopped and started again at this exchange time.
struct Restart
{
    qint64 atMs = 0;   // exchange time from the scenario's start
    bool kill = false; // SIGKILL; otherwise SIGTERM, after which it must have ended cleanly
    qint64 downMs = 0; // real time before it starts again
};

struct DayOptions
{
    QString name;
    QString work;         // the run's folder (made when missing)
    QString scenarioFile; // the living market's scenario
    double clockSpeed = 5;
    // Fault windows in exchange time from the scenario's start (the gate gets them in real time).
    QList<faultgate::FaultWindow> faults;
    QList<Restart> restarts;
    QStringList planLots;   // the buyer's: the lots it bids on
    int clientTimeoutS = 4; // [Http] Timeout of the clients: a stall longer than this is a time-out
    QString platform = QStringLiteral("offscreen"); // QT_QPA_PLATFORM of the clients
    qint64 warmUpMs = 0;                            // exchange time after which memory growth counts
    int giveUpS = 600;                              // real seconds the whole day may take
    QString exchangeProgram;
    QString clientProgram;

    // A quarter of an hour of exchange time in a few minutes, one fault of each kind and one kill.
    static DayOptions shortDay();
    // The whole day's scenario, faults over and over, one clean stop and one kill.
    static DayOptions fullDay();
};

struct ClientFigures
{
    QString login;
    qint64 rssStartKb = -1; // at the first sample after the main window opened
    qint64 rssWarmKb = -1;  // at the warm-up time
    qint64 rssEndKb = -1;   // at the last sample
    int calls = 0;
    double p50 = 0, p99 = 0;             // ms, calls outside the fault windows
    double p50Faults = 0, p99Faults = 0; // ms, calls inside them
    int faultedCalls = 0;
    int failedCalls = 0;
    int boxes = 0;
    int acts = 0;
};

struct DayReport
{
    QStringList problems; // empty: the day was sound
    QList<ClientFigures> clients;
    qint64 exchangeRssStartKb = -1, exchangeRssBeforeStopKb = -1, exchangeRssEndKb = -1;
    int bids = 0;       // bids of the day in the exchange's record
    int clientBids = 0; // of which the buyer's
    int deals = 0;
    faultgate::FaultGate::Counts gate; // what the gate did
    int restarts = 0;
    qint64 realMs = 0;

    QString text() const;
};

DayReport runDay(const DayOptions &options);

} // namespace day
