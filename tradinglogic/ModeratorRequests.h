#pragma once

#include <QString>
#include <QTime>

// The requests of the broker's controls, and the one rule the panel checks before it asks.
namespace moderator {

QString sessionStageRequest(int sectionId, int sessionId, int stage);
// SetPeriodState, and NoDemandForDeal with the same text before a stop.
QString periodStateRequest(int sectionId, int sessionId, int periodId, int state);
QString setPeriodRequest(int sectionId, int sessionId, int periodId, int typeMarketId, const QTime &tradeTime,
                         const QString &length, int state);
QString tradeTimeRequest(int sectionId, int sessionId, const QTime &tradeTime);
QString priceStepRequest(int sectionId, int sessionId, double priceStep);
QString fixDealsRequest(int sectionId, int sessionId, int periodType);
QString scheduledDealsRequest(int sectionId, int sessionId);

// A running period cannot be shortened below the time it has already run: refused when the
// old length minus the new one is more than the time left.
bool lengthRefused(const QTime &oldLength, const QTime &newLength, int secondsLeft);

} // namespace moderator
