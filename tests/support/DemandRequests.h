#pragma once

// The tests build bids and corrections as the market's agents do.
#include "DemandRequest.h"

namespace testsupport {
using agents::Demand;
using agents::numbered;
using agents::precisionOf;
using agents::roundTo;
using protocol::ResponseRow;
} // namespace testsupport
