/*
 * Builds the request texts for the session, period and side reads from the trading state and turns
 * each answer into a plain value or struct. Flat answers, the stage and the period state, are read
 * as one set of fields; row answers, the periods, side and sessions, are read row by row. Every
 * missing field takes a fixed fallback, so a short answer still gives a usable result. The window
 * sends each request, passes the reply text to the matching reader and applies what comes back.
 */
#include "SessionReaders.h"

#include "ProtocolCodes.h"
#include "RequestText.h"
#include "ResponseText.h"
#include "TradingState.h"

using protocol::RequestWriter;
using protocol::ResponseRow;
using protocol::ResponseText;

namespace readers {

namespace {

// Returned by value so each request adds its own fields to a fresh copy.
RequestWriter sectionAndSession(const TradingState &state)
{
    RequestWriter w;
    w.add(QLatin1String("ID_SECTION"), state.SectionId).add(QLatin1String("ID_SESSION"), state.SessionId);
    return w;
}

// The stem of "на корню" after a blank marks a standing-timber session.
bool isStandingTimber(const QString &name)
{
    // Upper-casing lets any letter case match; the leading blank means a name that starts with the
    // stem, with no blank before it, does not match, while "Лес на корню" does.
    return name.toUpper().contains(QStringLiteral(" КОРН"));
}

} // namespace

QString sessionStageRequest(const TradingState &state)
{
    return sectionAndSession(state).endRow();
}

int sessionStageOf(const QString &response)
{
    const ResponseText answer = ResponseText::flat(response);
    // A missing stage reads as not activated here, whereas periodStateOf falls back to -1.
    return int(answer.fields().integer(QLatin1String("ID_SESSION_STAGE"), protocol::stage::NotActivated));
}

QString periodsRequest(const TradingState &state)
{
    return sectionAndSession(state).add(QLatin1String("ID_TYPE_MARKET"), state.TypeMarketId).endRow();
}

QList<PeriodInfo> periodsOf(const QString &response)
{
    const ResponseText rows = ResponseText::rows(response);
    QList<PeriodInfo> periods;
    // Reserving the row count avoids regrowing the list while rows are appended.
    periods.reserve(rows.rowCount());
    for (int i = 0; i < rows.rowCount(); ++i) {
        const ResponseRow row = rows.row(i);
        PeriodInfo period;
        period.typeId = int(row.integer(QLatin1String("ID_TYPE_PERIOD"), -1));
        period.name = row.text(QLatin1String("NAME_TYPE_PERIOD"));
        period.length = row.timeText(QLatin1String("TIME_PERIOD"));
        periods << period;
    }
    return periods;
}

QString periodStateRequest(const TradingState &state, int lastMessageId)
{
    return sectionAndSession(state).add(QLatin1String("ID_MSG"), lastMessageId).endRow();
}

PeriodStateSnapshot periodStateOf(const QString &response)
{
    const ResponseText answer = ResponseText::flat(response);
    const ResponseRow fields = answer.fields();
    PeriodStateSnapshot s;
    // -1 marks a missing type, state or stage, while the step, counters and flags fall back to 0.
    s.periodType = int(fields.integer(QLatin1String("ID_TYPE_PERIOD"), -1));
    s.periodState = int(fields.integer(QLatin1String("STATE_PERIOD"), -1));
    s.sessionStage = int(fields.integer(QLatin1String("ID_SESSION_STAGE"), -1));
    s.lengthPeriod = fields.timeText(QLatin1String("LENGTH_PERIOD"));
    s.remaindPeriod = fields.timeText(QLatin1String("REMAIND_PERIOD"));
    s.priceStep = fields.fraction(QLatin1String("PRICE_STEP"), 0);
    s.signTime = int(fields.integer(QLatin1String("SIGN_TIME"), 0));
    s.newMessages = int(fields.integer(QLatin1String("COUNT_NEW_MSG"), 0));
    s.needControlDeposit = int(fields.integer(QLatin1String("IS_NEED_CONTROL_DEPOSIT"), 0));
    return s;
}

QString salerBuyerStateRequest(const TradingState &state)
{
    return RequestWriter().add(QLatin1String("ID_SESSION"), state.SessionId).endRow();
}

SalerBuyerSnapshot salerBuyerStateOf(const QString &response)
{
    const ResponseText rows = ResponseText::rows(response);
    // Only the first row is read; any later rows are ignored.
    const ResponseRow row = rows.row(0);
    SalerBuyerSnapshot s;
    // Any BUYER_STATE other than the buyer code, a missing one included, gives the seller side.
    s.salerBuyerState =
        row.integer(QLatin1String("BUYER_STATE"), protocol::side::Seller) == protocol::side::Buyer
            ? protocol::side::Buyer
            : protocol::side::Seller;
    // Each field name is PERIOD followed by the type number, so type 3 reads PERIOD3; a missing
    // field, and any index outside First to Last, keeps 15.
    for (int type = protocol::period::First; type <= protocol::period::Last; ++type) {
        const QByteArray name = "PERIOD" + QByteArray::number(type);
        s.requestFrequency[type] = int(row.integer(QLatin1String(name), 15));
    }
    return s;
}

QString sessionForTraderRequest(const TradingState &state)
{
    return sectionAndSession(state).endRow();
}

QString sessionsRequest(const TradingState &state)
{
    // The session list is asked for by section and market type, without a session identifier.
    return RequestWriter()
        .add(QLatin1String("ID_SECTION"), state.SectionId)
        .add(QLatin1String("ID_TYPE_MARKET"), state.TypeMarketId)
        .endRow();
}

QList<SessionEntry> sessionsOf(const QString &response)
{
    const ResponseText rows = ResponseText::rows(response);
    QList<SessionEntry> sessions;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const ResponseRow row = rows.row(i);
        const QString name = row.text(QLatin1String("NAME_SESSION"));
        // Rows whose name lacks the stem are skipped, so the list can be shorter than the answer.
        if (!isStandingTimber(name))
            continue;
        SessionEntry entry;
        // Missing identifiers and types read as 0.
        entry.sessionId = int(row.integer(QLatin1String("ID_SESSION"), 0));
        entry.typeMarketId = int(row.integer(QLatin1String("ID_TYPE_MARKET"), 0));
        entry.typeSession = int(row.integer(QLatin1String("TYPE_SESSION"), 0));
        entry.name = name;
        sessions << entry;
    }
    return sessions;
}

} // namespace readers
