/*
 * Compares what each client of a day run left behind (its activity log, its final window state and
 * the message boxes it showed) with what the market holds once the session is over, and returns
 * each mismatch as one line of text. checkDay walks the clients: each must have ended by itself
 * and written a final state. Buyers then get their bids checked and sellers their corrections, and
 * every such client gets its deals tab, its last sale list and its boxes checked.
 * checkLastSaleList runs the client's last sale-list request against the market again and reads
 * the answer with the window's own page reader, so both sides of the comparison are rows in the
 * same form. An empty list means the day agrees.
 */
#include "DayChecks.h"

#include "CallErrors.h"
#include "DemandReaders.h"
#include "DemandRules.h"
#include "Market.h"
#include "ProtocolCodes.h"
#include "TradingServer.h"
#include "TradingService.h"
#include "UMisc.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <map>

namespace day {

namespace {

// Only activity lines of this operation count as bids in checkBids.
const QString BidOperation = QStringLiteral("AddEngRootDemand");
// The sale list's cost column, as the window fills it (final.json keeps the cells as shown).
constexpr int SaleCostColumn = 6;
const QString CorrectionOperation = QStringLiteral("EditNewEngRootDemand");

// An answer that says the bid went out and its fate is not known: it may be in the record.
bool maybeSent(const QString &answer)
{
    // Answers outside these and acceptance, such as refusals, count neither as accepted nor as
    // unknown.
    return answer == QStringLiteral("ответ не получен") || answer == QStringLiteral("нет связи") ||
           answer == QStringLiteral("ошибка сервера");
}

QString money(double v)
{
    // Two decimals so that the exchange's computed cost and the log's price meet on the same key
    // text, e.g. 264710 becomes "264710.00".
    return QString::number(v, 'f', 2);
}

// Whether a cost as the list shows it ("264 710", "3 796,99 BYN") is this amount at the precision it
// is shown with (the window knows each currency's precision from the exchange's references).
bool sameCost(const QString &shown, double amount)
{
    // amountOf reports how many decimals the cell shows, and both sides are formatted at that
    // many, so a cost shown with 2 decimals matches an amount that rounds to it; a cell it cannot
    // read never matches.
    int decimals = 0;
    const std::optional<double> value = amountOf(shown, &decimals);
    return value && QString::number(*value, 'f', decimals) == QString::number(amount, 'f', decimals);
}

} // namespace

QStringList checkBids(const Market &market, int sessionId, const ClientRecord &buyer)
{
    // (lot, cost) -> how many: in the exchange, accepted by the log, sent with the answer lost.
    struct Count
    {
        int exchange = 0;
        int accepted = 0;
        int unknown = 0;
        int numLot = 0;
    };
    // The map joins the exchange's side and the log's side on the same (id, cost text) key; keys
    // seen on only one side keep zero counts on the other.
    std::map<std::pair<qint64, QString>, Count> counts;
    for (const Lot &lot : market.lots.items) {
        if (lot.sessionId != sessionId)
            continue;
        for (const BuyDemand &bid : lot.bids) {
            if (bid.traderId != buyer.traderId())
                continue;
            // The cost is derived from the bid's prices and volumes by the same rule the exchange
            // uses, then rounded to the key's two decimals.
            Count &c = counts[{lot.id, money(demandrules::lotCost(market, lot, bid.prices, bid.volumes))}];
            ++c.exchange;
            c.numLot = lot.numLot;
        }
    }
    for (const ActivityLine &line : buyer.activity) {
        if (line.operation != BidOperation)
            continue;
        // The log side keys on the line's demandId() and its price text, so it meets an exchange
        // bid only when both give the same id and cost.
        Count &c = counts[{line.demandId(), money(line.price.toDouble())}];
        if (line.answer == QStringLiteral("принято"))
            ++c.accepted;
        else if (maybeSent(line.answer))
            ++c.unknown;
        // A key with no bid of this buyer in the exchange still takes its lot number from the log,
        // for the message only.
        if (c.numLot == 0)
            c.numLot = line.lot.toInt();
    }
    QStringList problems;
    for (const auto &[key, c] : counts) {
        const QString where =
            QStringLiteral("%1: lot %2 at %3").arg(buyer.login).arg(c.numLot).arg(key.second);
        // The rule kept is accepted ≤ exchange ≤ accepted + unknown: with 1 accepted and 1
        // unknown, 1 or 2 bids in the exchange pass, 0 is reported as too few and 3 as too many.
        if (c.exchange < c.accepted)
            problems << QStringLiteral("%1: the log has %2 accepted bid(s), the exchange %3")
                            .arg(where)
                            .arg(c.accepted)
                            .arg(c.exchange);
        else if (c.exchange > c.accepted + c.unknown)
            problems << QStringLiteral("%1: the exchange has %2 bid(s), the log sent %3")
                            .arg(where)
                            .arg(c.exchange)
                            .arg(c.accepted + c.unknown);
    }
    return problems;
}

QStringList checkCorrections(const Market &market, const ClientRecord &seller)
{
    QStringList problems;
    for (const ActivityLine &line : seller.activity) {
        // Only corrections the log calls accepted are looked up; refused ones are not checked.
        if (line.operation != CorrectionOperation || line.answer != QStringLiteral("принято"))
            continue;
        // The line's demandId() is the key into the lots; a missing lot and a lot not marked
        // corrected are reported alike.
        const auto lot = market.lots.items.constFind(int(line.demandId()));
        if (lot == market.lots.items.constEnd() || !lot->corrected)
            problems << QStringLiteral(
                            "%1: the correction of lot %2 the log calls accepted is not in the exchange")
                            .arg(seller.login, line.lot);
    }
    return problems;
}

QStringList checkDeals(const Market &market, int sessionId, const ClientRecord &client)
{
    // A broker's tab is expected to list every deal of the session, anyone else's only deals where
    // their firm is a party.
    const bool broker = client.role == QLatin1String("broker");
    QSet<int> all;
    QSet<int> own;
    for (const Deal &d : market.deals.items) {
        if (d.sessionId != sessionId)
            continue;
        all.insert(d.id);
        if (broker || d.hasParty(client.firmId()))
            own.insert(d.id);
    }
    QSet<int> shown;
    const QJsonObject deals = client.final.value(QLatin1String("deals")).toObject();
    for (const QJsonValue &v : deals.value(QLatin1String("ids")).toArray())
        shown.insert(v.toInt());
    const int pageSize = deals.value(QLatin1String("pageSize")).toInt();
    QStringList problems;
    // The tab's count is the exchange's number of the deals it lists.
    bool counted = false;
    // The count is kept as text in final.json; a count that does not parse as a number is reported
    // like a wrong one.
    const int count = deals.value(QLatin1String("count")).toString().trimmed().toInt(&counted);
    if (!counted || count != own.size())
        problems << QStringLiteral("%1: the deals tab counts «%2», the exchange has %3")
                        .arg(client.login, deals.value(QLatin1String("count")).toString())
                        .arg(own.size());
    // A tab holds one page: deals past a full page need not be on it.
    QList<int> missing = (own - shown).values();
    // Example: pageSize 50 with 50 ids shown and 70 own deals, so the 20 absent ones are not
    // reported; a pageSize of 0 never clears them.
    if (pageSize > 0 && shown.size() >= pageSize)
        missing.clear();
    std::sort(missing.begin(), missing.end());
    for (int id : missing)
        problems << QStringLiteral("%1: deal %2 of the exchange is not on the deals tab")
                        .arg(client.login)
                        .arg(id);
    // Extra deals are checked against all deals of the session, not only the client's own.
    QList<int> extra = (shown - all).values();
    std::sort(extra.begin(), extra.end());
    for (int id : extra)
        problems << QStringLiteral("%1: the deals tab shows deal %2, which the exchange does not have")
                        .arg(client.login)
                        .arg(id);
    return problems;
}

QStringList checkLastSaleList(Market &market, const ClientRecord &client)
{
    const QJsonObject sale = client.final.value(QLatin1String("sale")).toObject();
    const QString operation = sale.value(QLatin1String("operation")).toString();
    const QString request = sale.value(QLatin1String("request")).toString();
    if (operation.isEmpty())
        return {QStringLiteral("%1: no last sale list written").arg(client.login)};
    TradingService trading(market);
    // The request runs under the client's own open session, so the answer is the one that trader
    // would get from the exchange now.
    const OpResult r = trading.run(operation, market.openSession(client.traderId()), request);
    // No data is an empty list; any other refusal leaves nothing to compare with.
    if (!r.ok && r.errCode != protocol::reply::NoData)
        return {QStringLiteral("%1: the exchange refuses the last sale list's request: %2")
                    .arg(client.login, r.errMsg)};
    // The reply is filled as the server's would be, so saleDemandsPageOf reads it exactly as the
    // window reads a live answer.
    TradingServer::Reply reply;
    reply.called = true;
    reply.ok = r.ok;
    reply.ErrCode = r.errCode;
    reply.ErrMsg = r.errMsg;
    reply.Response = r.response;
    reply.AllCount = r.allCount;
    reply.FindCount = r.findCount;
    const readers::SaleDemandsPage page = readers::saleDemandsPageOf(reply);

    const QJsonArray shown = sale.value(QLatin1String("rows")).toArray();
    QList<readers::SaleDemandRow> expected;
    for (const readers::SaleDemandRow &row : page.rows) {
        // Rows without a positive DemandId are left out here, and likewise on the shown side
        // below, so only demand rows are compared.
        if (row.marks.DemandId > 0)
            expected << row;
    }
    QStringList problems;
    int shownRows = 0;
    for (const QJsonValue &v : shown) {
        const QJsonObject row = v.toObject();
        const int id = row.value(QLatin1String("demandId")).toInt(-1);
        if (id <= 0)
            continue;
        // Shown demand rows are matched to expected rows by position, so the order must agree as
        // well as the contents.
        const int i = shownRows++;
        if (i >= expected.size()) {
            problems << QStringLiteral("%1: the sale list shows demand %2 beyond the exchange's %3 rows")
                            .arg(client.login)
                            .arg(id)
                            .arg(expected.size());
            continue;
        }
        const readers::SaleDemandRow &e = expected.at(i);
        const QJsonArray cells = row.value(QLatin1String("cells")).toArray();
        // This text is only for the message; the comparison itself goes through sameCost on the
        // shown cell.
        const QString cost = amountText(e.currency, e.price).trimmed();
        const QString shownCost = cells.at(SaleCostColumn).toString();
        const bool costShown = sameCost(shownCost, e.price);
        const bool buySelf = row.value(QLatin1String("buySelf")).toBool();
        const bool buying = row.value(QLatin1String("buying")).toBool();
        if (id != e.marks.DemandId || !costShown || buySelf != e.marks.BuySelf || buying != e.marks.Buying)
            problems << QStringLiteral(
                            "%1: sale row %2 shows demand %3 at %4 (own %5, others %6); the exchange: "
                            "demand %7 at %8 (own %9, others %10)")
                            .arg(client.login)
                            .arg(i + 1)
                            .arg(id)
                            .arg(shownCost)
                            .arg(buySelf)
                            .arg(buying)
                            .arg(e.marks.DemandId)
                            .arg(cost)
                            .arg(e.marks.BuySelf)
                            .arg(e.marks.Buying);
    }
    // Surplus shown rows are reported one by one above; missing ones are reported once here.
    if (shownRows < expected.size())
        problems << QStringLiteral("%1: the sale list shows %2 rows, the exchange answers %3")
                        .arg(client.login)
                        .arg(shownRows)
                        .arg(expected.size());
    return problems;
}

QStringList checkBoxes(const ClientRecord &client)
{
    // A box text passes if it is in the call error table, is the session-closed or unknown-outcome
    // text, or is a message the client logged itself.
    QSet<QString> allowed;
    for (const QString &t : protocol::callErrorTexts())
        allowed.insert(t);
    allowed.insert(QStringLiteral("Торговая сессия завершена."));
    allowed.insert(TradingServer::UnknownOutcomeText);
    for (const ActivityLine &line : client.activity) {
        if (!line.message.trimmed().isEmpty())
            allowed.insert(line.message);
    }
    constexpr int QuestionIcon = 4; // ui::Icon::Question
    QStringList problems;
    for (const BoxSeen &box : client.boxes) {
        // open is how many boxes were open together when this one appeared; more than one is
        // reported.
        if (box.open > 1)
            problems << QStringLiteral("%1: %2 boxes open at once, the last «%3»")
                            .arg(client.login)
                            .arg(box.open)
                            .arg(box.text);
        // Questions are exempt from the table: question icon and a text longer than one character
        // that ends in '?'.
        const bool question = box.icon == QuestionIcon && box.text.trimmed().size() > 1 &&
                              box.text.trimmed().endsWith(QLatin1Char('?'));
        if (!question && !allowed.contains(box.text))
            problems << QStringLiteral("%1: a box says «%2», which is not a text of the error table")
                            .arg(client.login, box.text);
    }
    return problems;
}

QStringList checkDay(Market &market, int sessionId, const QList<ClientRecord> &clients)
{
    QStringList problems;
    for (const ClientRecord &c : clients) {
        if (!c.endedByItself)
            problems << QStringLiteral("%1: did not end by itself once the session closed (exit code %2)")
                            .arg(c.login)
                            .arg(c.exitCode);
        // Without a final state every other check is skipped for this client.
        if (c.final.isEmpty()) {
            problems << QStringLiteral("%1: wrote no final state").arg(c.login);
            continue;
        }
        // The role picks the bid or the correction check; a broker gets neither.
        if (c.role == QLatin1String("buyer"))
            problems << checkBids(market, sessionId, c);
        if (c.role == QLatin1String("seller"))
            problems << checkCorrections(market, c);
        problems << checkDeals(market, sessionId, c) << checkLastSaleList(market, c) << checkBoxes(c);
    }
    return problems;
}

} // namespace day
