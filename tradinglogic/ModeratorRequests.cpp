/*
 * Builds the request texts for the broker's session and period controls. Each one starts with the
 * section and session fields, adds the fields of its operation and ends the row. lengthRefused
 * holds the one check the panel makes before it sends a shorter period length.
 */
#include "ModeratorRequests.h"

#include "RequestText.h"

using protocol::RequestWriter;

namespace moderator {

namespace {

// The writer is returned by value, so each request starts from its own copy holding the two
// leading fields and chains further fields onto it.
RequestWriter sessionFields(int sectionId, int sessionId)
{
    RequestWriter w;
    w.add(QLatin1String("ID_SECTION"), sectionId).add(QLatin1String("ID_SESSION"), sessionId);
    return w;
}

} // namespace

QString sessionStageRequest(int sectionId, int sessionId, int stage)
{
    return sessionFields(sectionId, sessionId).add(QLatin1String("ID_SESSION_STAGE"), stage).endRow();
}

QString periodStateRequest(int sectionId, int sessionId, int periodId, int state)
{
    return sessionFields(sectionId, sessionId)
        .add(QLatin1String("ID_PERIOD"), periodId)
        .add(QLatin1String("STATE"), state)
        .endRow();
}

// The trade time goes through addTime and the length as the text given; the fields follow the
// parameter order.
QString setPeriodRequest(int sectionId, int sessionId, int periodId, int typeMarketId, const QTime &tradeTime,
                         const QString &length, int state)
{
    return sessionFields(sectionId, sessionId)
        .add(QLatin1String("ID_PERIOD"), periodId)
        .add(QLatin1String("ID_TYPE_MARKET"), typeMarketId)
        .addTime(QLatin1String("TRADE_TIME"), tradeTime)
        .add(QLatin1String("TIME_LENGTH"), length)
        .add(QLatin1String("STATE"), state)
        .endRow();
}

QString tradeTimeRequest(int sectionId, int sessionId, const QTime &tradeTime)
{
    return sessionFields(sectionId, sessionId).addTime(QLatin1String("TRADE_TIME"), tradeTime).endRow();
}

QString priceStepRequest(int sectionId, int sessionId, double priceStep)
{
    // PRICE_STEP goes through addFraction, not add, because the step is not a whole number.
    return sessionFields(sectionId, sessionId).addFraction(QLatin1String("PRICE_STEP"), priceStep).endRow();
}

QString fixDealsRequest(int sectionId, int sessionId, int periodType)
{
    return sessionFields(sectionId, sessionId).add(QLatin1String("ID_TYPE_PERIOD"), periodType).endRow();
}

QString scheduledDealsRequest(int sectionId, int sessionId)
{
    // This request carries only the two session fields.
    return sessionFields(sectionId, sessionId).endRow();
}

bool lengthRefused(const QTime &oldLength, const QTime &newLength, int secondsLeft)
{
    // secsTo from the new length to the old one gives old minus new: with old 00:10:00 and new
    // 00:07:00 it is 180, refused with 120 seconds left but allowed with 180. Lengthening gives a
    // negative value, so it is never refused, and an invalid time makes secsTo return 0.
    const int shortenedBy = newLength.secsTo(oldLength);
    return shortenedBy > secondsLeft;
}

} // namespace moderator
