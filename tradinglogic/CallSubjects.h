#pragma once

#include "CallWait.h"

#include <QString>

// What the window says it waits for while a trading call is under way, in a trader's words, and
// whether the call sends something the exchange acts on (a bid, a correction, a counter demand, a
// broker's action, a message): such a call given up may have been taken.
protocol::WaitSubject callSubject(const QString &operation);
