/*
 * Maps each trading operation name to what the window tells the trader it is waiting for, and to a
 * flag saying whether the call sends something the exchange acts on. A function-local hash is
 * filled once from groups of operation names that share one subject. callSubject looks an
 * operation up in it and, for any name not listed, falls back to a generic "exchange answer"
 * subject with the flag off.
 */
#include "CallSubjects.h"

#include <QHash>

namespace {

// One table entry. `what` points at a string literal, so the table stores only pointers; the text
// becomes a QString only when callSubject returns it.
struct Subject
{
    const char *what;
    bool sends;
};

const QHash<QString, Subject> &subjects()
{
    // Initialised by an immediately invoked lambda on the first call to subjects(); C++ makes that
    // initialisation run once even across threads, and every later call returns the same table.
    static const QHash<QString, Subject> table = [] {
        QHash<QString, Subject> t;
        // Inserts every operation of the list with the same subject. `sends` defaults to false, so
        // read-only groups omit it. QHash::insert replaces an existing key, so a name listed twice
        // keeps its last subject.
        const auto add = [&t](std::initializer_list<const char *> operations, const char *what,
                              bool sends = false) {
            for (const char *op : operations)
                t.insert(QLatin1String(op), Subject{what, sends});
        };
        add({"GetSaleDemands"}, "список лотов");
        add({"GetBuyDemands"}, "список заявок на покупку");
        add({"GetCorrectedDemands"}, "список заявок");
        add({"GetDeals"}, "список сделок");
        add({"GetInfoTraders", "GetAllTraders", "GetActiveTraders"}, "список трейдеров");
        add({"GetSessions", "GetSessions_Auto", "GetSections"}, "список сессий");
        add({"GetDemandInfo", "GetOriginalDemandInfo", "GetRootDemandInfo", "GetOriginalRootDemandInfo",
             "GetCrossDemandInfo", "GetCrossRootDemandInfo", "GetReductTimeAll"},
            "сведения о лоте");
        add({"GetGoodByDeal", "GetRootGoodByDeal", "GetFirmsParamsByDeal", "GetTradersParamsByDeal",
             "GetDealParamsByID", "GetDealsEdIzm"},
            "сведения о сделке");
        add({"GetTime"}, "время биржи");
        add({"GetSessionTime", "GetPeriods", "GetPeriodState", "GetPeriodState_Auto", "GetSessionStage",
             "GetSalerBuyerState", "GetTimeParam"},
            "состояние торгов");
        add({"GetPaymentCondTxt"}, "текст условий оплаты");
        add({"ReceiveMessage", "GetCountNewMsg", "GetMessageTempl"}, "сообщения");
        add({"GetFirmDepositInfo", "GetBuyerClients", "GetAllFinance"}, "сведения о депозитах");
        add({"GetAllDelivery", "GetAllDeliveryPeriod", "GetAllDeliveryMethod", "GetPaymentMoments",
             "GetPaymentConditions", "GetGoodsBasis", "GetGoodsBasisInfo", "GetSessionCurrency",
             "GetNameFormField", "GetNameGridField", "GetQuarterList", "GetBranchesList"},
            "справочники");
        add({"SetSessionForTrader"}, "выбор сессии");
        // Checks and what the client does by itself: given up, nothing of the user's is in doubt.
        add({"NoDemandForDeal"}, "проверка лотов без сделок");
        add({"Create_Deals_For_Sched"}, "сделки по расписанию");
        add({"ResetInterface"}, "выход из торгов");
        // From here on every group passes true: new demands, corrections, counter demands,
        // withdrawals of demands and deals, messages and broker actions.
        add({"AddEngDemand", "AddEngRootDemand"}, "заявка", true);
        add({"EditEngDemand", "EditEngCombinedDemand", "EditNewEngRootDemand"}, "исправление заявки", true);
        add({"AddEngAlterDemand", "AddEngAlterRootDemand"}, "встречная заявка", true);
        add({"DelEngDemandById", "DelEngLastBuyDemandById"}, "снятие заявки", true);
        add({"DelDeal"}, "снятие сделки", true);
        add({"SendMessage"}, "сообщение", true);
        add({"SetPeriod", "SetPeriodState", "SetPeriodState_Auto", "SetSessionStage", "FixedDeals",
             "SetTradeTime", "Set_TimeParam", "Writetableparam_Auto", "SetTradeTimeReduct", "SetPriceStep",
             "SetPriceStepReduct", "SetAccessCorrection", "SetEditSign", "SetObservedDemand",
             "SetNeedControlDeposit", "SetExcludedFDC", "SetNeedControlLotVal"},
            "распоряжение брокера", true);
        return t;
    }();
    return table;
}

} // namespace

// The lookup is exact and case-sensitive. For example, "GetDeals" yields the deals-list subject
// with false, and "DelDeal" yields a deal withdrawal with true. A name such as "getdeals" is
// unknown and gets the fallback.
protocol::WaitSubject callSubject(const QString &operation)
{
    const auto it = subjects().constFind(operation);
    if (it == subjects().constEnd())
        return {QStringLiteral("ответ биржи"), false};
    // The literals are decoded as UTF-8 because the subjects are Cyrillic text.
    return {QString::fromUtf8(it->what), it->sends};
}
