#include "ReferenceLists.h"

#include "QuietCall.h"
#include "RequestText.h"
#include "TradingState.h"
#include "UMisc.h"

#include <QComboBox>
#include <QListWidget>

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
    const TradingState &state = TradingState::instance();
    return protocol::RequestWriter()
        .add(QLatin1String("ID_SESSION"), state.SessionId)
        .add(QLatin1String("ID_NAPRAV"), state.SalerBuyerState)
        .endRow();
}

bool sessionChosen(TradingServer &server)
{
    if (TradingState::instance().SessionId >= 0)
        return true;
    server.ShowStatus(QStringLiteral("Не выбрана сессия"));
    return false;
}

void clear(QComboBox *box)
{
    if (box)
        box->clear();
}

void selectFirst(QComboBox *box)
{
    if (box && box->count() > 0)
        box->setCurrentIndex(0);
}

} // namespace

bool GetCurrencyList(QComboBox *cbDealsCurrency, TradingServer &server)
{
    const QString request = protocol::RequestWriter()
                                .add(QLatin1String("ID_SESSION"), TradingState::instance().SessionId)
                                .unterminated();
    const TradingServer::Reply reply = server.call(QStringLiteral("GetSessionCurrency"), request);
    if (!reply.ok)
        return false;
    AppendCurrencies(reply.rows());
    if (cbDealsCurrency) {
        cbDealsCurrency->clear();
        for (int e = 0; e < CurrencyCount(); ++e)
            cbDealsCurrency->addItem(CurrencyName(e), CurrencyCode(e));
        cbDealsCurrency->setCurrentIndex(PreferredCurrencyIndex());
    }
    return true;
}

bool LoadDeliveryTerms(TradingServer &server)
{
    // This load shows no failure of its own; start-up ends the program with its message.
    const TradingServer::Reply reply =
        quietCall(server, QStringLiteral("GetAllDeliveryPeriod"), sessionRequest(), QuietFailure::Silent);
    if (reply.called && !reply.ok)
        server.ShowStatus(reply.ErrMsg);
    if (reply.ok)
        AppendDeliveryTerms(reply.rows());
    return !DeliveryTermList.isEmpty();
}

bool LoadPaymentMoments(TradingServer &server)
{
    const TradingServer::Reply reply = server.call(QStringLiteral("GetPaymentMoments"), QString());
    if (reply.ok)
        AppendPaymentMoments(reply.rows());
    return !PaymentMomentList.isEmpty();
}

bool LoadPaymentConditions(TradingServer &server)
{
    const TradingServer::Reply reply = server.call(QStringLiteral("GetPaymentConditions"), QString());
    if (reply.ok)
        AppendPaymentConditions(reply.rows());
    return !PaymentConditionList.isEmpty();
}

QString LoadInitialReferenceLists(TradingServer &server)
{
    if (!LoadDeliveryTerms(server))
        return DeliveryTermsFailedText;
    if (!LoadPaymentMoments(server))
        return PaymentMomentsFailedText;
    if (!LoadPaymentConditions(server))
        return PaymentConditionsFailedText;
    return QString();
}

void LoadFinanceSources(QComboBox *cbBuyFinance, int demandId, TradingServer &server)
{
    if (!cbBuyFinance)
        return;
    const int selected = cbBuyFinance->currentIndex();
    cbBuyFinance->clear();
    const QString request =
        protocol::RequestWriter().add(QLatin1String("ID_DEMAND"), demandId).endWithSeparator();
    const TradingServer::Reply reply = server.call(QStringLiteral("GetAllFinance"), request);
    if (reply.ok) {
        const protocol::ResponseText rows = reply.rows();
        for (int i = 0; i < rows.rowCount(); ++i) {
            const protocol::ResponseRow row = rows.row(i);
            cbBuyFinance->addItem(row.text(QLatin1String("NAME_FINANCE")),
                                  int(row.integer(QLatin1String("ID_FINANCE"), 0)));
        }
    }
    // A position the new list does not have leaves nothing selected.
    cbBuyFinance->setCurrentIndex(selected < cbBuyFinance->count() ? selected : -1);
}

void GetClientBranches(TradingServer &server)
{
    if (!sessionChosen(server))
        return;
    const TradingServer::Reply reply =
        server.call(QStringLiteral("GetBranchesList"), sessionAndSideRequest());
    if (reply.ok)
        AppendBranches(reply.rows());
}

void GetBuyerClients(QStringList &FClients, const ClientBoxes &boxes, TradingServer &server)
{
    if (!sessionChosen(server))
        return;
    const TradingServer::Reply reply =
        server.call(QStringLiteral("GetBuyerClients"), sessionAndSideRequest());
    if (!reply.ok)
        return;
    clear(boxes.cbBuyClientCode);
    clear(boxes.cbEditClientCode);
    clear(boxes.cbPer3ClientCode);
    if (boxes.lbClientsList)
        boxes.lbClientsList->clear();

    const bool seller = TradingState::instance().SalerBuyerState == 2;
    const protocol::ResponseText rows = reply.rows();
    for (int i = 0; i < rows.rowCount(); ++i) {
        const protocol::ResponseRow row = rows.row(i);
        const QString id = row.text(QLatin1String("ID_CLIENT"));
        const QString name = row.text(QLatin1String("NAME_CLIENT"));
        FClients << id << name;
        const int code = int(protocol::parseInteger(id, 0));
        for (QComboBox *box : seller ? QList<QComboBox *>{boxes.cbEditClientCode, boxes.cbPer3ClientCode}
                                     : QList<QComboBox *>{boxes.cbBuyClientCode}) {
            if (box)
                box->addItem(name, code);
        }
        if (boxes.lbClientsList)
            boxes.lbClientsList->addItem(name);
    }
    selectFirst(boxes.cbEditClientCode);
    selectFirst(boxes.cbPer3ClientCode);
    selectFirst(boxes.cbBuyClientCode);
    if (boxes.cbBuyClientCode)
        boxes.cbBuyClientCode->setEnabled(boxes.cbBuyClientCode->count() > 1);
}

void FillClientBranches(QComboBox *branchBox, int clientCode)
{
    if (!branchBox)
        return;
    branchBox->clear();
    for (const BranchItem &branch : BranchesOfClient(clientCode))
        branchBox->addItem(branch.caption, branch.code);
    selectFirst(branchBox);
    branchBox->setEnabled(branchBox->count() > 1);
}

} // namespace referencelists
