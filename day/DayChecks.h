#pragma once

#include "DayRecord.h"

#include <QStringList>

struct Market;

// The checks of an unattended day, each against the exchange's own record. Each returns what it
// found wrong, one line a fault; nothing when the day was sound.
namespace day {

// Every bid the buyer's log calls accepted is in the exchange's record once, and the record holds
// no bid of the buyer that the log does not show as sent (accepted, or sent with no answer).
QStringList checkBids(const Market &market, int sessionId, const ClientRecord &buyer);

// Every correction the seller's log calls accepted left its lot corrected in the exchange's record.
QStringList checkCorrections(const Market &market, const ClientRecord &seller);

// Every deal of the client's firm in the session is on its deals tab, and the tab shows no deal the
// exchange does not have. The broker, whose tab lists every deal, is checked against all of them.
QStringList checkDeals(const Market &market, int sessionId, const ClientRecord &client);

// The sale list as the client showed it last is the exchange's final answer to the same request:
// the same lots in the same order, with the same costs and leader marks.
QStringList checkLastSaleList(Market &market, const ClientRecord &client);

// No box was open beside another, and each says a text of the error table, a refusal the exchange
// gave one of the client's actions (as its log shows), or asks a question.
QStringList checkBoxes(const ClientRecord &client);

// All of the above, for each client by its role, and that each ended by itself.
QStringList checkDay(Market &market, int sessionId, const QList<ClientRecord> &clients);

} // namespace day
