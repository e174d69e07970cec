/*
 * Fetches the reference lists through the trading server and appends each answer's entries to the
 * shared lists. The request fields come from the TradingState singleton, so the session must be
 * chosen before the session-bound calls. Start-up runs loadInitialReferenceLists, which stops at
 * the first list that stays empty. The branch, client and finance reads are made later, one at a
 * time.
 */
#include "ReferenceReaders.h"

#include "QuietCall.h"
#include "RequestText.h"
#include "ResponseText.h"
#include "TradingState.h"

namespace referencelists {

namespace {

QString sessionRequest()
{
    return protocol::RequestWriter()
        .add(QLatin1String("ID_SESSION"), TradingState::instance().SessionId)
        .endRow();
}

QString sessionAndSideRequest()
{
    // ID_NAPRAV carries the trader's side from the trading state.
    const TradingState &state = TradingState::instance();
    return protocol::RequestWriter()
        .add(QLatin1String("ID_SESSION"), state.SessionId)
        .add(QLatin1String("ID_NAPRAV"), state.SalerBuyerState)
        .endRow();
}

bool sessionChosen(TradingServer &server)
{
    // A negative session identifier means none is chosen; the status text is shown and the caller
    // skips its call.
    if (TradingState::instance().SessionId >= 0)
        return true;
    server.ShowStatus(QStringLiteral("Не выбрана сессия"));
    return false;
}

} // namespace

bool loadCurrencies(TradingServer &server)
{
    // Unlike the other requests this one is left unterminated, and it is sent without the session
    // check, even with a negative session.
    const QString request = protocol::RequestWriter()
                                .add(QLatin1String("ID_SESSION"), TradingState::instance().SessionId)
                                .unterminated();
    const TradingServer::Reply reply = server.call(QStringLiteral("GetSessionCurrency"), request);
    if (!reply.ok)
        return false;
    // The list is appended to without being cleared, so a second load adds the entries again.
    CurrencyList << currenciesOf(reply.Response);
    return true;
}

bool loadDeliveryTerms(TradingServer &server)
{
    // This load shows no failure of its own; start-up ends the program with its message.
    const TradingServer::Reply reply =
        quietCall(server, QStringLiteral("GetAllDeliveryPeriod"), sessionRequest(), QuietFailure::Silent);
    // A call that was made and refused shows its error text; a failure before the call shows
    // nothing here.
    if (reply.called && !reply.ok)
        server.ShowStatus(reply.ErrMsg);
    if (reply.ok)
        DeliveryTermList << deliveryTermsOf(reply.Response);
    // Success is judged by the list, not the reply: a refused load still passes if the list
    // already held entries, and an answer without rows fails.
    return !DeliveryTermList.isEmpty();
}

bool loadPaymentMoments(TradingServer &server)
{
    // No request text is sent; success is judged by the list as for delivery terms.
    const TradingServer::Reply reply = server.call(QStringLiteral("GetPaymentMoments"), QString());
    if (reply.ok)
        PaymentMomentList << paymentMomentsOf(reply.Response);
    return !PaymentMomentList.isEmpty();
}

bool loadPaymentConditions(TradingServer &server)
{
    const TradingServer::Reply reply = server.call(QStringLiteral("GetPaymentConditions"), QString());
    if (reply.ok)
        PaymentConditionList << paymentConditionsOf(reply.Response);
    return !PaymentConditionList.isEmpty();
}

// A load is tried only after the one before it succeeded: with no payment moments, that text is
// returned and the conditions are never requested.
QString loadInitialReferenceLists(TradingServer &server)
{
    if (!loadDeliveryTerms(server))
        return DeliveryTermsFailedText;
    if (!loadPaymentMoments(server))
        return PaymentMomentsFailedText;
    if (!loadPaymentConditions(server))
        return PaymentConditionsFailedText;
    return QString();
}

void GetClientBranches(TradingServer &server)
{
    if (!sessionChosen(server))
        return;
    const TradingServer::Reply reply =
        server.call(QStringLiteral("GetBranchesList"), sessionAndSideRequest());
    if (reply.ok)
        BranchList << branchesOf(reply.Response);
}

std::optional<QList<ClientEntry>> readBuyerClients(TradingServer &server)
{
    // An unchosen session and a failed call both return nothing, so the caller cannot tell them
    // apart; an empty list means the call succeeded without rows.
    if (!sessionChosen(server))
        return std::nullopt;
    const TradingServer::Reply reply =
        server.call(QStringLiteral("GetBuyerClients"), sessionAndSideRequest());
    if (!reply.ok)
        return std::nullopt;
    return clientsOf(reply.Response);
}

QList<FinanceSource> financeSourcesOf(const QString &response)
{
    const protocol::ResponseText rows = protocol::ResponseText::rows(response);
    QList<FinanceSource> sources;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const protocol::ResponseRow row = rows.row(i);
        // A missing ID_FINANCE reads as 0.
        sources << FinanceSource{int(row.integer(QLatin1String("ID_FINANCE"), 0)),
                                 row.text(QLatin1String("NAME_FINANCE"))};
    }
    return sources;
}

std::optional<QList<FinanceSource>> readFinanceSources(int demandId, TradingServer &server)
{
    // ID_DEMAND is closed with the field separator instead of a row end, and no session check is
    // made.
    const QString request =
        protocol::RequestWriter().add(QLatin1String("ID_DEMAND"), demandId).endWithSeparator();
    const TradingServer::Reply reply = server.call(QStringLiteral("GetAllFinance"), request);
    if (!reply.ok)
        return std::nullopt;
    return financeSourcesOf(reply.Response);
}

} // namespace referencelists
