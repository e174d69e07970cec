#pragma once

#include "TradingServer.h"

#include <memory>

class QLabel;

// The call pattern's display on the screen: the status label (lblCurrentState) and an information
// box through the message box service. The label may go away before the display does.
std::shared_ptr<CallDisplay> statusLabelDisplay(QLabel *label);
