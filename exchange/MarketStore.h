#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

struct Market;

// The local exchange's market in an SQLite file (write-ahead log), so that a stopped or killed
// exchange started again with the same arguments finds it as it was. One row per part of the market
// (see MarketParts.h), the scenario agents' progress and the clock:
//
//   MarketStore store(file);
//   QString error = store.open();          // refuses a file that is not ours, damaged or newer
//   if (store.hasMarket())
//       error = store.load(market, &agents); // over a market read from the seed
//   ...
//   error = store.save(market, agents);     // after every request: only the changed parts
//
// A program that reads the market of a store after the exchange ended calls loadInto.
// The store lives on the thread that opened it.
class MarketStore
{
public:
    explicit MarketStore(const QString &file);
    ~MarketStore();
    MarketStore(const MarketStore &) = delete;
    MarketStore &operator=(const MarketStore &) = delete;

    // Opens the file, or makes a new store where there is none (or an empty file). A file that is
    // not a store of the local exchange, a damaged one or one of a newer format is refused and left
    // as it is. An error text, empty on success.
    QString open();
    const QString &file() const { return m_file; }
    // Whether the file holds a market already.
    bool hasMarket() const { return m_written.contains(ClockPart); }

    // Puts the stored market into one read from the seed, its clock going on from the stored one by
    // the wall time since (at the stored speed), never back. `agents` gets the scenario agents' parts
    // (none when the market had no agents). An error text, empty on success.
    QString load(Market &market, QMap<QString, QByteArray> *agents = nullptr);

    // Writes the parts whose bytes changed since the last save or load, with the clock, in one
    // transaction; nothing when none did. An error text, empty on success (then nothing was written
    // and the next save tries the same parts again).
    QString save(const Market &market, const QMap<QString, QByteArray> &agents = {});

    // What the last save wrote: the parts' names and their bytes in all.
    QStringList lastWritten() const { return m_lastWritten; }
    qint64 lastWrittenBytes() const { return m_lastWrittenBytes; }

    // The market a store holds, for programs that read the record of an exchange that has ended (a
    // day runner checking its day): `market` (a new one) gets the seed the exchange ran with (the
    // built-in one when seedFolder is empty) and then the store over it, clock included. The file's
    // market is left as it is. An error text, empty on success.
    static QString loadInto(const QString &file, Market &market, const QString &seedFolder = {});

    static const QString ClockPart; // "clock": start, exchange time, wall time and speed
    // "agents" and "agent/N": the scenario agents' progress (MarketAgents::saveState).
    static bool isAgentsPart(const QString &name);

private:
    QString fail(const QString &why) const;

    QString m_file;
    QString m_connection;
    bool m_open = false;
    QMap<QString, QByteArray> m_written; // part -> the bytes the file holds
    QStringList m_lastWritten;
    qint64 m_lastWrittenBytes = 0;
};
