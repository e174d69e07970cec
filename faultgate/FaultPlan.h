#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The schedule of a fault gate: windows of time, from the gate's start, in which a fault applies.
namespace faultgate {

struct FaultWindow
{
    enum class Kind { Latency, Cut, Stall, Refuse };

    qint64 fromMs = 0; // inclusive
    qint64 toMs = 0;   // exclusive
    Kind kind = Kind::Latency;
    int ms = 0;       // Latency: the hold of each chunk; Stall: how long an answer is held before the close
    int jitterMs = 0; // Latency: the hold varies uniformly by up to this much either way
    int bytes = 0; // Cut: bytes of the answer let through; 0: half its first chunk, at least the status line

    bool covers(qint64 atMs) const { return atMs >= fromMs && atMs < toMs; }
};

struct FaultPlan
{
    QList<FaultWindow> windows;
    QString error; // empty when the text was read
};

// A JSON array of windows, e.g.
//   [{"from": "0:00:30", "to": "0:00:45", "fault": "latency", "ms": 300, "jitter": 200},
//    {"from": 60000, "to": 90000, "fault": "cut", "bytes": 512},
//    {"from": "0:02:00", "to": "0:02:30", "fault": "stall", "ms": 60000},
//    {"from": "0:03:00", "to": "0:03:10", "fault": "refuse"}]
// Times are h:mm:ss (seconds may have a fraction) or whole milliseconds. An error names the item
// (counted from 1) and what is wrong with it; a key the fault does not use is one.
FaultPlan parsePlan(const QByteArray &json);

// "latency 300±200 ms", "cut after 512 bytes", "stall 60.0 s", "refuse connections"
QString describe(const FaultWindow &window);
// 83500 -> "0:01:23.5"
QString clockText(qint64 ms);

} // namespace faultgate
