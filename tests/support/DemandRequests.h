#pragma once

// The tests build bids and corrections as the market's agents do.
#include "DemandRequest.h"

namespace testsupport {
using agents::Demand;
using agents::numbered;
using agents::precisionOf;
using agents::roundTo;
using protocol::ResponseRow;
// Prices come back through their text form: equal within float noise.
inline bool samePrices(const QList<double> &a, const QList<double> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (std::abs(a[i] - b[i]) > 1e-9)
            return false;
    }
    return true;
}

} // namespace testsupport
