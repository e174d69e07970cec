#include "PollReaders.h"

#include "ResponseText.h"

#include <QRegularExpression>

namespace desk {

int clockSecondsOf(const QString &text)
{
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
        const qint64 id = row.integer(QLatin1String("ID_DEMAND"), -1);
        if (id < 0)
            continue;
        LotState lot;
        lot.demandId = qint32(id);
        lot.lot = row.text(QLatin1String("NUM_LOT")).trimmed();
        lot.ownLeading = row.integer(QLatin1String("BUY_SELF"), 0) > 0;
        lot.clockSeconds = clockSecondsOf(row.text(QLatin1String("TIME_LIFE")));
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
        if (id <= 0)
            continue;
        DealState deal;
        deal.dealId = qint32(id);
        deal.lot = row.text(QLatin1String("NUM_LOT")).trimmed();
        deal.regNumber = row.text(QLatin1String("REG_NUMBER")).trimmed();
        deal.own = row.integer(QLatin1String("SELF_DEAL"), 0) > 0;
        deals << deal;
    }
    return deals;
}

} // namespace desk
