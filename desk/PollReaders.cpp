/*
 * Turns the text answers of the polls into small value structs, reading each field by name through
 * the protocol's response parser. The list readers keep one struct per row that has a usable id,
 * and missing numeric fields take the fallback given at each read. startCostOf sums a detail's
 * goods at the currency's precision. None of the functions keeps state.
 */
#include "PollReaders.h"

#include "PlanArithmetic.h"
#include "ResponseText.h"

#include <QRegularExpression>

namespace desk {

int clockSecondsOf(const QString &text)
{
    // The clock must end the text, and only the hour part may run past two digits. "3/00:14:55"
    // reads as 14*60+55 = 895 seconds and "125:00:00" as 450000; a text with no such clock gives
    // -1.
    static const QRegularExpression clock(QStringLiteral("(\\d+):([0-5]\\d):([0-5]\\d)$"));
    const QRegularExpressionMatch m = clock.match(text.trimmed());
    if (!m.hasMatch())
        return -1;
    return m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt();
}

QList<LotState> saleLotsOf(const QString &response)
{
    QList<LotState> lots;
    const protocol::ResponseText rows = protocol::ResponseText::rows(response);
    for (int i = 0; i < rows.rowCount(); ++i) {
        const protocol::ResponseRow row = rows.row(i);
        // Rows lacking ID_DEMAND read as -1 and are skipped; id 0 is kept.
        const qint64 id = row.integer(QLatin1String("ID_DEMAND"), -1);
        if (id < 0)
            continue;
        LotState lot;
        lot.demandId = qint32(id);
        lot.lot = row.text(QLatin1String("NUM_LOT")).trimmed();
        // Flags are read as integers: any positive value is true, a missing or zero value false.
        lot.ownLeading = row.integer(QLatin1String("BUY_SELF"), 0) > 0;
        lot.clockSeconds = clockSecondsOf(row.text(QLatin1String("TIME_LIFE")));
        lot.cost = row.fraction(QLatin1String("PRICE"), 0);
        lot.bids = int(row.integer(QLatin1String("BUY_COUNT"), 0));
        lot.othersBuying = row.integer(QLatin1String("BUYING"), 0) > 0;
        lot.counters = row.integer(QLatin1String("ALTER_DEMAND"), 0) > 0;
        lot.currency = row.text(QLatin1String("VALUTA")).trimmed();
        lots << lot;
    }
    return lots;
}

PeriodPoll periodPollOf(const QString &response)
{
    const protocol::ResponseText answer = protocol::ResponseText::flat(response);
    const protocol::ResponseRow fields = answer.fields();
    PeriodPoll poll;
    poll.periodType = int(fields.integer(QLatin1String("ID_TYPE_PERIOD"), -1));
    poll.periodState = int(fields.integer(QLatin1String("STATE_PERIOD"), -1));
    poll.newMessages = int(fields.integer(QLatin1String("COUNT_NEW_MSG"), 0));
    return poll;
}

QList<DealState> dealsOf(const QString &response)
{
    QList<DealState> deals;
    const protocol::ResponseText rows = protocol::ResponseText::rows(response);
    for (int i = 0; i < rows.rowCount(); ++i) {
        const protocol::ResponseRow row = rows.row(i);
        const qint64 id = row.integer(QLatin1String("ID_DEAL"), -1);
        // Unlike sale rows, id 0 is skipped too, so only positive deal ids pass.
        if (id <= 0)
            continue;
        DealState deal;
        deal.dealId = qint32(id);
        deal.lot = row.text(QLatin1String("NUM_LOT")).trimmed();
        deal.regNumber = row.text(QLatin1String("REG_NUMBER")).trimmed();
        deal.own = row.integer(QLatin1String("SELF_DEAL"), 0) > 0;
        deal.sum = row.fraction(QLatin1String("SUM_DEAL"), 0);
        deal.currency = row.text(QLatin1String("VALUTA")).trimmed();
        deals << deal;
    }
    return deals;
}

std::optional<double> startCostOf(const QString &detailResponse,
                                  const std::function<int(const QString &currency)> &precisionOf)
{
    const protocol::ResponseText detail = protocol::ResponseText::flat(detailResponse);
    const protocol::ResponseRow fields = detail.fields();
    // A missing or non-numeric ACT reads as rate 0, so nothing is added to the cost.
    const double rate = fields.fraction(QLatin1String("ACT"), 0);
    // Without a precision function, amounts round at 2 places.
    const int precision = precisionOf ? precisionOf(fields.text(QLatin1String("VALUTA")).trimmed()) : 2;
    const auto round = [precision](double x) { return plan::roundAt(x, precision); };
    auto numbered = [&fields](const char *base, int n) {
        return fields.value(QStringView(protocol::numberedName(QLatin1String(base), n)));
    };
    double sum = 0;
    bool any = false;
    // The goods end at the first empty name, as the detail panel reads them.
    for (int n = 1;; ++n) {
        if (numbered("NAME_GOOD", n).isEmpty())
            break;
        const double volume = protocol::parseFraction(numbered("LOT_VALUE", n), 0);
        const double price = protocol::parseFraction(numbered("START_PRICE", n), 0);
        // Each good is rounded twice: price 12.345 times volume 2 gives 24.69; with ACT 20 that
        // becomes 29.628, which is rounded at the precision before it joins the sum.
        const double base = round(price * volume);
        sum += round(base + base * rate / 100);
        any = true;
    }
    // A detail with no goods gives nullopt, not 0, so callers can tell an unread cost from a zero
    // sum.
    return any ? std::optional<double>(sum) : std::nullopt;
}

} // namespace desk
