#pragma once

// Sessions made bigger than the seed's, for the benches that want long lists.
#include "Market.h"

#include <QList>
#include <algorithm>

namespace bench {

// The session's lots copied until it holds lotCount of them, each copy a lot of its own without bids.
inline void growSession(Market &market, int sessionId, int lotCount)
{
    QList<Lot> own;
    int lastNum = 0;
    for (const Lot &l : market.lots.items) {
        if (l.sessionId == sessionId) {
            own << l;
            lastNum = std::max(lastNum, l.numLot);
        }
    }
    for (int i = 0; own.size() + i < lotCount; ++i) {
        Lot copy = own.at(i % own.size());
        copy.id = market.lots.nextDemandId++;
        copy.numLot = ++lastNum;
        copy.bids.clear();
        copy.counters.clear();
        copy.clockLeftMs = -1;
        copy.closed = false;
        market.lots.items.insert(copy.id, copy);
    }
    ++market.lots.revision;
}

} // namespace bench
