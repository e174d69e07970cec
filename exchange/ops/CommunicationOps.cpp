// Traders of a session, messages with templates, and deposit control.
#include "Market.h"
#include "Operation.h"
#include "RequestText.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

using namespace oplit;

namespace {

// Messages longer than this many characters are cut to this length in sendMessage, after trimming.
// The cut is silent, and the reply does not say the text was shortened.
constexpr int MaxMessageLength = 400;

// CUR_xxx and COUNT_xxx of a paged list, checked.
bool readPage(const OpContext &c, QLatin1String curName, QLatin1String countName, int &first, int &count,
              OpResult &refusal)
{
    // CUR_xxx is one-based, so 1 names the first row. It must fit an int because callers start
    // their loop at first - 1.
    const auto cur = c.number(curName);
    if (!cur || *cur < 1 || *cur > std::numeric_limits<int>::max()) {
        refusal = OpResult::badField(curName);
        return false;
    }
    const auto size = c.number(countName);
    // COUNT_xxx is capped at MaxPage, so one request never asks for more rows than that. A count
    // of 0 or below is refused, not read as "all".
    if (!size || *size < 1 || *size > MaxPage) {
        refusal = OpResult::badField(countName);
        return false;
    }
    // Both outputs are written only after both checks pass, so on refusal the caller's first and
    // count keep their old values.
    first = int(*cur);
    count = int(*size);
    return true;
}

// An unknown firm id gives an empty name, not a refusal. Sorting then treats that trader's firm as
// blank, which sorts before any named firm.
QString firmName(const Market &m, int firmId)
{
    const auto it = m.accounts.firms.constFind(firmId);
    return it == m.accounts.firms.constEnd() ? QString() : it->name;
}

// Traders of roles 5 and 6 bound to the session, by firm and then by name.
QList<const Trader *> sessionTraders(const Market &m, const TradingSession &s, const Trader *alsoCaller)
{
    // Every trader in the register is tried, but only those passing isTrader are kept, so a staff
    // caller passed as alsoCaller is never added.
    QList<const Trader *> out;
    for (const Trader &t : m.accounts.traders) {
        const bool party = alsoCaller && t.id == alsoCaller->id;
        if (t.isTrader() && (s.traders.contains(t.id) || party))
            out << &t;
    }
    // stable_sort keeps register order among traders whose firm and name compare equal ignoring
    // case.
    std::stable_sort(out.begin(), out.end(), [&m](const Trader *a, const Trader *b) {
        const int byFirm = firmName(m, a->firmId).compare(firmName(m, b->firmId), Qt::CaseInsensitive);
        return byFirm != 0 ? byFirm < 0 : a->name.compare(b->name, Qt::CaseInsensitive) < 0;
    });
    return out;
}

OpResult getInfoTraders(OpContext &c)
{
    // Only callers that are not traders, such as staff or observers, get past this check.
    if (c.trader.isTrader())
        return OpResult::refuse(QStringLiteral("Список трейдеров доступен только сотрудникам биржи"));
    OpResult refusal;
    const TradingSession *session = sessionOf(c, refusal);
    if (!session)
        return refusal;
    int first = 0;
    int count = 0;
    // The page is read after the session check, so an unknown session is reported before a
    // malformed page.
    if (!readPage(c, "CUR_TRADER"_L1, "COUNT_TRADERS"_L1, first, count, refusal))
        return refusal;
    const QList<const Trader *> traders = sessionTraders(c.market, *session, nullptr);
    // A session with no traders gives the no-data result even when the page asked for is valid.
    if (traders.isEmpty())
        return OpResult::noData();
    ResponseBuilder out;
    // This builds rows first to first+count-1, counted from one. For example, 12 traders with
    // CUR_TRADER 11 and COUNT_TRADERS 5 give indices 10 and 11, so two rows. A CUR_TRADER past the
    // end yields zero rows but still a list result with a total of 12.
    for (int i = first - 1; i < traders.size() && i < first - 1 + count; ++i) {
        const Trader &t = *traders[i];
        out.field("CURRENT_NAME"_L1, t.login)
            .field("NAME_SH"_L1, firmName(c.market, t.firmId))
            .field("FIO"_L1, t.name)
            .endRow();
    }
    // The total is the size of the whole list, while the row count is what this page holds, so the
    // client can page on.
    return OpResult::list(out.text(), traders.size(), out.rows());
}

OpResult getAllTraders(OpContext &c)
{
    OpResult refusal;
    const TradingSession *session = sessionOf(c, refusal);
    if (!session)
        return refusal;
    // The caller and everyone who wrote in this session are named too, so that every message
    // the caller receives can be shown with its parties.
    TradingSession withWriters = *session;
    // The session is copied because sessionOf gives a const session. Ids added to the copy last
    // only for this request and are never bound to the real session.
    for (const Message &m : c.market.communications.messages) {
        if (m.sessionId == session->id)
            withWriters.traders << m.from << m.to;
    }
    // Passing the caller adds them when they are a trader, even if not bound to the session.
    // Callers that are not traders are still filtered out inside sessionTraders.
    const QList<const Trader *> traders = sessionTraders(c.market, withWriters, &c.trader);
    if (traders.isEmpty())
        return OpResult::noData();
    ResponseBuilder out;
    for (const Trader *t : traders) {
        out.field("FIO_TRADER"_L1, t->name)
            .field("ID_TRADER"_L1, t->id)
            .field("NAME_FIRM"_L1, firmName(c.market, t->firmId))
            .endRow();
    }
    // There is no paging here: every matching trader is one row, so the total and the row count
    // are equal.
    return OpResult::list(out.text(), out.rows(), out.rows());
}

OpResult sendMessage(OpContext &c)
{
    OpResult refusal;
    const TradingSession *session = sessionOf(c, refusal);
    if (!session)
        return refusal;
    // ID_TO may be a trader id or one of the pseudo-parties BrokerParty and AllTradersParty. Which
    // of these a sender may use depends on the sender's role below.
    const auto to = c.number("ID_TO"_L1);
    if (!to)
        return OpResult::badField("ID_TO"_L1);
    // Trimming comes before the empty check, so a text of only spaces is refused. Truncation comes
    // after it, so a stored text is never empty.
    QString text = c.text("MSG_TEXT"_L1).trimmed();
    if (text.isEmpty())
        return OpResult::refuse(QStringLiteral("Пустое сообщение не отправляется"));
    text.truncate(MaxMessageLength);

    Message m;
    // There are three cases. Traders write only to the broker and sign with their own id. Staff
    // may address the broker, all traders or any single trader, and sign as BrokerParty. Everyone
    // else is refused.
    if (c.trader.isTrader()) {
        if (*to != BrokerParty)
            return OpResult::refuse(QStringLiteral("Трейдер может писать только маклеру"));
        m.from = c.trader.id;
    } else if (c.trader.isStaff()) {
        if (*to != BrokerParty && *to != AllTradersParty) {
            // A single recipient must be in the register and be a trader. An id outside 1..INT_MAX
            // is refused in the same test.
            const auto t = c.market.accounts.traders.constFind(int(*to));
            if (*to <= 0 || *to > std::numeric_limits<int>::max() ||
                t == c.market.accounts.traders.constEnd() || !t->isTrader())
                return OpResult::refuse(QStringLiteral("Получатель %1 не найден").arg(*to));
        }
        m.from = BrokerParty; // the staff write as the exchange
    } else {
        return OpResult::refuse(QStringLiteral("Наблюдатель не может отправлять сообщения"));
    }
    Communications &comm = c.market.communications;
    // Ids come from a running counter, so they grow in sending order. receiveMessage relies on
    // this to return only messages newer than the client's last id.
    m.id = comm.nextMessageId++;
    m.sessionId = session->id;
    m.to = int(*to);
    // The time is taken from the exchange clock as hours, minutes and seconds; no date is kept.
    m.time = c.market.clock.now().toString(QStringLiteral("HH:mm:ss"));
    m.text = text;
    comm.messages.append(m);
    // Bumping the revision marks the communications state as changed after the append.
    ++comm.revision;
    ResponseBuilder out;
    out.field("ID_MSG"_L1, qint64(m.id)).endRow();
    // The reply carries the new id in ID_MSG and the confirmation text in errMsg.
    OpResult r = OpResult::success(out.text());
    r.errMsg = QStringLiteral("Сообщение отправлено");
    return r;
}

OpResult receiveMessage(OpContext &c)
{
    OpResult refusal;
    const TradingSession *session = sessionOf(c, refusal);
    if (!session)
        return refusal;
    // ID_MSG is the last id the client already has, so 0 returns every visible message of the
    // session. Negative values are refused because the comparison below casts to unsigned.
    const auto after = c.number("ID_MSG"_L1);
    if (!after || *after < 0)
        return OpResult::badField("ID_MSG"_L1);
    ResponseBuilder out;
    for (const Message &m : c.market.communications.messages) {
        // For example, with messages 3, 4 and 7 in the session and ID_MSG 4, only message 7 is
        // returned, and only if messageVisibleTo allows it for the caller.
        if (m.sessionId != session->id || m.id <= quint64(*after) || !messageVisibleTo(m, c.trader))
            continue;
        out.field("ID_FROM"_L1, m.from)
            .field("ID_TO"_L1, m.to)
            .field("ID_MSG"_L1, qint64(m.id))
            .field("MSG_TIME"_L1, m.time)
            .field("MSG_TEXT"_L1, m.text)
            .endRow();
    }
    if (out.rows() == 0)
        return OpResult::noData();
    // Rows come in stored order, which is sending order, with no paging.
    return OpResult::list(out.text(), out.rows(), out.rows());
}

OpResult getMessageTemplates(OpContext &c)
{
    // ID_SOFT must be a number, but its value picks nothing: every caller gets the same template
    // list.
    if (!c.number("ID_SOFT"_L1))
        return OpResult::badField("ID_SOFT"_L1);
    const QStringList &templates = c.market.communications.templates;
    if (templates.isEmpty())
        return OpResult::noData();
    // Each row is the whole template text, without a field name.
    QString text;
    // Each template is followed by '#', so "A" and "B" become "A#B#". loadCommunicationSeed strips
    // '#' from templates so that no template splits into two rows.
    for (const QString &t : templates)
        text += t + QLatin1Char('#');
    return OpResult::list(text, templates.size(), templates.size());
}

QString clientName(const Market &m, const DepositAccount &a)
{
    // Client id 0 marks a firm's own deposit, which is named as the firm. An unknown client gives
    // an empty name.
    if (a.clientId == 0)
        return firmName(m, a.firmId);
    const auto it = m.accounts.clients.constFind(a.clientId);
    return it == m.accounts.clients.constEnd() ? QString() : it->name;
}

OpResult getFirmDepositInfo(OpContext &c)
{
    OpResult refusal;
    const TradingSession *session = sessionOf(c, refusal);
    if (!session)
        return refusal;
    int first = 0;
    int count = 0;
    if (!readPage(c, "CUR_RECORD"_L1, "COUNT_RECORDS"_L1, first, count, refusal))
        return refusal;
    // Filters are case-insensitive substrings. An empty filter matches every name, since
    // QString::contains is true for an empty needle.
    const QString firmFilter = c.text("FIRM_NAME_SH"_L1).trimmed();
    const QString clientFilter = c.text("CLIENT_NAME_SH"_L1).trimmed();
    struct Row
    {
        const DepositAccount *account;
        QString firm;
        QString client;
    };
    QList<Row> rows;
    for (const DepositAccount &a : c.market.communications.deposits) {
        // A trader sees the own firm only.
        if (c.trader.isTrader() && a.firmId != c.trader.firmId)
            continue;
        // Names are resolved once per account, so the filter and the sort below work on the same
        // texts.
        const Row r{&a, firmName(c.market, a.firmId), clientName(c.market, a)};
        if (!r.firm.contains(firmFilter, Qt::CaseInsensitive) ||
            !r.client.contains(clientFilter, Qt::CaseInsensitive))
            continue;
        rows << r;
    }
    if (rows.isEmpty())
        return OpResult::noData();
    // Rows are sorted by firm and then client name, ignoring case, before paging. Equal names keep
    // deposit-list order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        const int byFirm = a.firm.compare(b.firm, Qt::CaseInsensitive);
        return byFirm != 0 ? byFirm < 0 : a.client.compare(b.client, Qt::CaseInsensitive) < 0;
    });
    ResponseBuilder out;
    for (int i = first - 1; i < rows.size() && i < first - 1 + count; ++i) {
        const DepositAccount &a = *rows[i].account;
        // The locked figure adds the deposit held by lots this account currently leads to its
        // fixed locked amount. For example, full 20000, locked 4000 and held 3000 give LOCK 7000
        // and FREE 13000. The free figure can come out negative.
        const double locked = a.locked + heldDeposit(c.market, a);
        out.field("ID_FIRM"_L1, a.firmId)
            .field("FIRM_NAME_SH"_L1, rows[i].firm)
            .field("ID_CLIENT"_L1, a.clientId)
            .field("CLIENT_NAME_SH"_L1, rows[i].client)
            .field("NAME_CODE_VAL"_L1, a.currency)
            .fraction("FULL_DEPOSIT"_L1, a.full)
            .fraction("FREE_DEPOSIT"_L1, a.full - locked)
            .fraction("LOCK_DEPOSIT"_L1, locked)
            .field("IS_EXCLUDED_FROM_DEPOSIT_CTRL"_L1, a.excludedIn.contains(session->id) ? 1 : 0)
            .endRow();
    }
    // The total counts all filtered rows, and the row count counts this page.
    return OpResult::list(out.text(), rows.size(), out.rows());
}

OpResult setNeedControlDeposit(OpContext &c)
{
    if (!c.trader.isStaff())
        return OpResult::staffOnly();
    OpResult refusal;
    const TradingSession *session = sessionOf(c, refusal);
    if (!session)
        return refusal;
    // NCD_SIGN 1 turns deposit control on for the session and 0 turns it off. Repeating a value
    // leaves the set as it was, but the revision is still bumped.
    const auto sign = c.number("NCD_SIGN"_L1);
    if (!sign || (*sign != 0 && *sign != 1))
        return OpResult::badField("NCD_SIGN"_L1);
    Communications &comm = c.market.communications;
    if (*sign == 1)
        comm.depositControl.insert(session->id);
    else
        comm.depositControl.remove(session->id);
    ++comm.revision;
    return OpResult::done(*sign == 1 ? QStringLiteral("Контроль задатка включен")
                                     : QStringLiteral("Контроль задатка отключен"));
}

OpResult setExcludedFdc(OpContext &c)
{
    if (!c.trader.isStaff())
        return OpResult::staffOnly();
    OpResult refusal;
    const TradingSession *session = sessionOf(c, refusal);
    if (!session)
        return refusal;
    const auto firm = c.number("ID_FIRM"_L1);
    if (!firm)
        return OpResult::badField("ID_FIRM"_L1);
    // ID_CLIENT 0 names the firm's own account, the same way clientName treats it.
    const auto client = c.number("ID_CLIENT"_L1);
    if (!client)
        return OpResult::badField("ID_CLIENT"_L1);
    const auto sign = c.number("EXCLUDED_FDC_SIGN"_L1);
    if (!sign || (*sign != 0 && *sign != 1))
        return OpResult::badField("EXCLUDED_FDC_SIGN"_L1);
    Communications &comm = c.market.communications;
    // Only the first account matching both firm and client is changed, and the loop returns right
    // after it.
    for (DepositAccount &a : comm.deposits) {
        if (a.firmId != *firm || a.clientId != *client)
            continue;
        if (*sign == 1)
            a.excludedIn.insert(session->id);
        else
            a.excludedIn.remove(session->id);
        ++comm.revision;
        return OpResult::done(*sign == 1 ? QStringLiteral("Клиент исключён из контроля задатка")
                                         : QStringLiteral("Клиент включён в контроль задатка"));
    }
    // When no account matches, nothing changes and the revision is left as it was.
    return OpResult::refuse(
        QStringLiteral("Задаток участника %1 для клиента %2 не найден").arg(*firm).arg(*client));
}

} // namespace

double lotDeposit(const Lot &lot)
{
    // The lot's start value is each good's original price times its volume, summed. For example,
    // prices 100 and 50 with volumes 10 and 4 give 1200.
    double start = 0;
    for (int i = 0; i < lot.goods.size(); ++i)
        start += lot.original.prices.value(i) * lot.goods[i].volume;
    // The start value is scaled by LotDepositShare, then rounded to two decimals by rounding in
    // hundredths.
    return std::round(start * LotDepositShare * 100) / 100;
}

double heldDeposit(const Market &market, const DepositAccount &account)
{
    const Communications &comm = market.communications;
    // This sums lotDeposit over every lot whose last bid is from this account's firm and client.
    // Only sessions with deposit control on, and not excluded for this account, count. Lots
    // without bids hold nothing.
    double held = 0;
    for (const Lot &lot : market.lots.items) {
        if (lot.bids.isEmpty() || !comm.needControlDeposit(lot.sessionId) ||
            account.excludedIn.contains(lot.sessionId))
            continue;
        // The last bid is taken as the leading one, so an account that has been outbid no longer
        // has that lot's deposit held.
        const BuyDemand &leading = lot.bids.last();
        if (leading.firmId == account.firmId && leading.clientId == account.clientId)
            held += lotDeposit(lot);
    }
    return held;
}

QString depositRefusal(const Market &market, int sessionId, int firmId, int clientId, const Lot &lot)
{
    const Communications &comm = market.communications;
    // An empty string means the bid may go ahead. A session without deposit control always allows
    // it.
    if (!comm.needControlDeposit(sessionId))
        return QString();
    const auto account =
        std::find_if(comm.deposits.begin(), comm.deposits.end(),
                     [&](const DepositAccount &a) { return a.firmId == firmId && a.clientId == clientId; });
    // An account excluded in this session is not checked. A missing account is not let through; it
    // is counted with a free amount of 0.
    if (account != comm.deposits.end() && account->excludedIn.contains(sessionId))
        return QString();
    const double needed = lotDeposit(lot);
    // Free deposit is full minus the fixed locked amount minus what leading bids already hold. For
    // example, full 20000, locked 4000 and held 3000 leave 13000, so a lot needing 14000 is
    // refused.
    const double free =
        account == comm.deposits.end() ? 0 : account->full - account->locked - heldDeposit(market, *account);
    // The 1e-6 margin stops a free amount equal to the need, up to floating rounding, from being
    // refused.
    if (free + 1e-6 >= needed)
        return QString();
    return QStringLiteral("Недостаточно свободного задатка для заявки на лот №%1: нужно %2, свободно %3")
        .arg(lot.numLot)
        .arg(protocol::formatFraction(needed), protocol::formatFraction(std::max(free, 0.0)));
}

bool messageVisibleTo(const Message &message, const Trader &trader)
{
    // Staff see every message, and anyone sees broadcasts to AllTradersParty. A trader also sees
    // what they sent or received, so observers see only broadcasts.
    if (trader.isStaff())
        return true;
    if (message.to == AllTradersParty)
        return true;
    return trader.isTrader() && (message.from == trader.id || message.to == trader.id);
}

int countNewMessages(const Market &market, const Trader &trader, int sessionId, quint64 afterId)
{
    // This uses the same filter as receiveMessage, but counts messages after afterId instead of
    // listing them.
    int n = 0;
    for (const Message &m : market.communications.messages) {
        if (m.sessionId == sessionId && m.id > afterId && messageVisibleTo(m, trader))
            ++n;
    }
    return n;
}

void registerCommunicationOperations(OperationTable &table)
{
    // Each protocol operation name a client sends is bound to its handler above.
    table.add(QStringLiteral("GetInfoTraders"), getInfoTraders);
    table.add(QStringLiteral("GetAllTraders"), getAllTraders);
    table.add(QStringLiteral("SendMessage"), sendMessage);
    table.add(QStringLiteral("ReceiveMessage"), receiveMessage);
    table.add(QStringLiteral("GetMessageTempl"), getMessageTemplates);
    table.add(QStringLiteral("GetFirmDepositInfo"), getFirmDepositInfo);
    table.add(QStringLiteral("SetNeedControlDeposit"), setNeedControlDeposit);
    table.add(QStringLiteral("SetExcludedFDC"), setExcludedFdc);
}

void loadCommunicationSeed(const QJsonObject &seed, Market &market)
{
    Communications &comm = market.communications;
    for (const QJsonValue &v : seed.value(QLatin1String("templates")).toArray()) {
        // simplified() trims the text and collapses inner whitespace. '#' is removed because
        // getMessageTemplates uses it as the row separator, and the 0x7F character is stripped
        // too. Templates left empty after this are dropped.
        QString t = v.toString().simplified();
        t.remove(QLatin1Char('#'));
        t.remove(QChar(0x7F));
        if (!t.isEmpty())
            comm.templates << t;
    }

    // Every client of a buying firm has a deposit, and so has a buying firm without clients; amounts
    // follow a fixed rule unless the seed names them.
    const QJsonObject rule = seed.value(QLatin1String("depositRule")).toObject();
    // Rule fields missing from the seed fall back to BYN, 20000, 2500 and 0.2.
    const QString currency = rule.value(QLatin1String("currency")).toString(QStringLiteral("BYN"));
    const double base = rule.value(QLatin1String("base")).toDouble(20000);
    const double step = rule.value(QLatin1String("step")).toDouble(2500);
    const double lockedShare = rule.value(QLatin1String("lockedShare")).toDouble(0.2);
    // n is the number of accounts made so far, so amounts depend on creation order. With the
    // defaults, n 0 gives 20000 with 4000 locked; n 1 gives 20000 + 2500*7 = 37500 with nothing
    // locked; n 2 gives 14 % 11 = 3, so 27500.
    auto generated = [&](int firmId, int clientId) {
        const int n = int(comm.deposits.size());
        DepositAccount a;
        a.firmId = firmId;
        a.clientId = clientId;
        a.currency = currency;
        a.full = base + step * (n * 7 % 11);
        a.locked = n % 3 == 0 ? a.full * lockedShare : 0;
        comm.deposits << a;
    };
    QSet<int> buyingFirms;
    // A firm counts as buying when at least one of its traders is a buyer.
    for (const Trader &t : market.accounts.traders) {
        if (t.isTrader() && t.buyer)
            buyingFirms << t.firmId;
    }
    QSet<int> firmsWithClients;
    // Clients come first, one account each. A buying firm gets a firm-level account with client 0
    // only when none of its clients got one.
    for (const Client &client : market.accounts.clients) {
        if (buyingFirms.contains(client.firmId)) {
            generated(client.firmId, client.id);
            firmsWithClients << client.firmId;
        }
    }
    for (int firmId : buyingFirms) {
        if (!firmsWithClients.contains(firmId))
            generated(firmId, 0);
    }
    // Seed deposits override the fields they give for an existing firm and client pair. A pair not
    // yet present gets a new account with the rule's currency and zero amounts first. Fields
    // missing from the seed keep their current values.
    for (const QJsonValue &v : seed.value(QLatin1String("deposits")).toArray()) {
        const QJsonObject o = v.toObject();
        const int firmId = o.value(QLatin1String("firm")).toInt();
        const int clientId = o.value(QLatin1String("client")).toInt();
        auto it = std::find_if(comm.deposits.begin(), comm.deposits.end(), [&](const DepositAccount &a) {
            return a.firmId == firmId && a.clientId == clientId;
        });
        if (it == comm.deposits.end()) {
            comm.deposits.append(DepositAccount{firmId, clientId, currency, 0, 0, {}});
            it = comm.deposits.end() - 1;
        }
        it->currency = o.value(QLatin1String("currency")).toString(it->currency);
        it->full = o.value(QLatin1String("full")).toDouble(it->full);
        it->locked = o.value(QLatin1String("locked")).toDouble(it->locked);
    }
}
