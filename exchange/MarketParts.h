#pragma once

// The parts of the market the exchange's store keeps, each as bytes of its own, so that a bid
// rewrites its lot and not the market. Kept: accounts, session keys, sessions, lots, deals,
// messages, deposits and every counter and revision beside them. Not kept, because only the seed
// sets them and the seed is read again at every start: the reference lists, the delivery terms'
// wordings, the deal units, rates and the unreliable register, the message templates.
#include <QByteArray>
#include <QMap>
#include <QString>

struct Market;

namespace marketparts {

// The bytes' format; a store of a newer one is refused.
inline constexpr int Format = 1;

// Every kept part by name: "accounts", "keys", "sessions", "session/12", "lots", "lot/1001",
// "deals", "deal/3", "communications", "message/7". Running clocks (a period's, a lot's) are written
// as the exchange time they run out at, so a request that only counts them down changes no part.
QMap<QString, QByteArray> write(const Market &market);

// Puts the parts into a market read from the seed: its sessions, lots, deals and messages become
// the parts' ones. writtenAtMs is the exchange time of the last write (running clocks are counted
// from it). An error text naming the part that cannot be read; the market is then half changed.
QString read(const QMap<QString, QByteArray> &parts, qint64 writtenAtMs, Market &market);

} // namespace marketparts
