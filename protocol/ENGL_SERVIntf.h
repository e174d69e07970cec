/*
 * Declares the client side of the IENGL_SERV SOAP interface. A single X-macro list,
 * ENGL_SERV_OPERATIONS, pairs each operation with the shape of its parameters. The same list
 * drives the operation table, the typed member declarations here and their definitions in the
 * source, so adding an operation of an existing shape is one line in the list. CallArgs carries
 * the union of all parameters, so one generic invoke can serve every shape. An IENGL_SERV owns its
 * SoapClient and an optional auth header, and every call method reads both at call time.
 */
#pragma once

#include "SoapClient.h"

#include <QDateTime>
#include <QString>
#include <optional>

// The trading server's SOAP interface IENGL_SERV.
namespace protocol {

// Qualifies the TAuthHeader entry sent with calls.
inline const QString ENGL_SERVIntfNamespace = QStringLiteral("urn:ENGL_SERVIntf");
// The namespace the SoapClient is built with for every operation call.
inline const QString IENGL_SERVNamespace = QStringLiteral("urn:ENGL_SERVIntf-IENGL_SERV");
// Appended as is to the base path to form the endpoint.
inline const QString IENGL_SERVPath = QStringLiteral("/soap/IENGL_SERV");

// The session key header sent with every call.
struct TAuthHeader
{
    // Sent as the header's only value, as a string.
    QString Account;
};

// Parameter shapes: E = ErrMsg, ErrCode; P = Response; R = Request; C = AllCount, FindCount.
enum class OperationShape { E, Time, PE, RE, RPE, RPCE };

// Every operation in declaration order.
#define ENGL_SERV_OPERATIONS(X)                                                                              \
    X(ResetInterface, E)                                                                                     \
    X(GetTime, Time)                                                                                         \
    X(GetSections, PE)                                                                                       \
    X(GetSessionTime, RPE)                                                                                   \
    X(GetSessions, RPE)                                                                                      \
    X(SetSessionForTrader, RPE)                                                                              \
    X(GetPeriods, RPE)                                                                                       \
    X(SetPeriod, RE)                                                                                         \
    X(GetPeriodState, RPE)                                                                                   \
    X(SetPeriodState, RE)                                                                                    \
    X(GetSaleDemands, RPCE)                                                                                  \
    X(GetBuyDemands, RPCE)                                                                                   \
    X(GetDeals, RPCE)                                                                                        \
    X(GetInfoTraders, RPCE)                                                                                  \
    X(GetGoodByDeal, RPE)                                                                                    \
    X(GetRootGoodByDeal, RPE)                                                                                \
    X(GetDemandInfo, RPE)                                                                                    \
    X(GetOriginalDemandInfo, RPE)                                                                            \
    X(GetRootDemandInfo, RPE)                                                                                \
    X(GetOriginalRootDemandInfo, RPE)                                                                        \
    X(DelDeal, RE)                                                                                           \
    X(DelEngDemandById, RE)                                                                                  \
    X(DelEngLastBuyDemandById, RE)                                                                           \
    X(AddEngDemand, RPE)                                                                                     \
    X(AddEngRootDemand, RPE)                                                                                 \
    X(EditEngDemand, RPE)                                                                                    \
    X(EditEngCombinedDemand, RPE)                                                                            \
    X(EditNewEngRootDemand, RPE)                                                                             \
    X(AddEngAlterRootDemand, RPE)                                                                            \
    X(GetCrossRootDemandInfo, RPE)                                                                           \
    X(AddEngAlterDemand, RPE)                                                                                \
    X(GetCrossDemandInfo, RPE)                                                                               \
    X(FixedDeals, RE)                                                                                        \
    X(GetSalerBuyerState, RPE)                                                                               \
    X(GetBuyerClients, RPE)                                                                                  \
    X(SetTradeTime, RE)                                                                                      \
    X(GetFirmsParamsByDeal, RPE)                                                                             \
    X(GetTradersParamsByDeal, RPE)                                                                           \
    X(GetDealParamsByID, RPE)                                                                                \
    X(GetCorrectedDemands, RPCE)                                                                             \
    X(NoDemandForDeal, RE)                                                                                   \
    X(Create_Deals_For_Sched, RE)                                                                            \
    X(SetSessionStage, RE)                                                                                   \
    X(GetSessionStage, RPE)                                                                                  \
    X(GetAllTraders, RPE)                                                                                    \
    X(GetActiveTraders, RPE)                                                                                 \
    X(SendMessage, RPE)                                                                                      \
    X(ReceiveMessage, RPE)                                                                                   \
    X(GetCountNewMsg, RPE)                                                                                   \
    X(GetAllDelivery, PE)                                                                                    \
    X(GetAllDeliveryPeriod, RPE)                                                                             \
    X(GetAllDeliveryMethod, PE)                                                                              \
    X(GetMessageTempl, RPE)                                                                                  \
    X(GetTimeParam, RPE)                                                                                     \
    X(Set_TimeParam, RE)                                                                                     \
    X(GetPeriodState_Auto, RPE)                                                                              \
    X(SetPeriodState_Auto, RE)                                                                               \
    X(Writetableparam_Auto, RE)                                                                              \
    X(GetSessions_Auto, RPE)                                                                                 \
    X(GetAllFinance, RPE)                                                                                    \
    X(GetGoodsBasis, RPE)                                                                                    \
    X(GetGoodsBasisInfo, RPE)                                                                                \
    X(GetSessionCurrency, RPE)                                                                               \
    X(SetTradeTimeReduct, RE)                                                                                \
    X(SetPriceStep, RE)                                                                                      \
    X(SetPriceStepReduct, RE)                                                                                \
    X(GetReductTimeAll, RPE)                                                                                 \
    X(SetAccessCorrection, RE)                                                                               \
    X(SetEditSign, RE)                                                                                       \
    X(SetObservedDemand, RE)                                                                                 \
    X(GetNameFormField, RPE)                                                                                 \
    X(GetNameGridField, RPE)                                                                                 \
    X(GetQuarterList, RPE)                                                                                   \
    X(GetBranchesList, RPE)                                                                                  \
    X(GetDealsEdIzm, RPE)                                                                                    \
    X(GetFirmDepositInfo, RPCE)                                                                              \
    X(SetNeedControlDeposit, RE)                                                                             \
    X(SetExcludedFDC, RE)                                                                                    \
    X(SetNeedControlLotVal, RE)                                                                              \
    X(GetPaymentMoments, PE)                                                                                 \
    X(GetPaymentConditions, PE)                                                                              \
    X(GetPaymentCondTxt, RPE)

// One row of the operation table built from ENGL_SERV_OPERATIONS.
struct OperationInfo
{
    // The stringised operation name, a literal with static storage. It is matched exactly against
    // names passed to operationShape.
    const char *name;
    OperationShape shape;
};

// All operations in declaration order (82 of them).
const QList<OperationInfo> &operations();
// Case-sensitive exact lookup in operations(). It returns nullopt for any name not in the list,
// which invoke turns into a SoapError.
std::optional<OperationShape> operationShape(const QString &name);

// The in and out values of one call, whatever its shape.
struct CallArgs
{
    // Sent only; invoke never reads it back from a reply. The order of these fields fixes the
    // meaning of the brace initialisation in the typed wrappers.
    QString Request;
    // Sent with its current value, then replaced by the reply's Response part when one is present.
    QString Response;
    // Used by RPCE shapes. Reply text that is not a number becomes 0 rather than an error.
    qint32 AllCount = 0;
    qint32 FindCount = 0;
    QString ErrMsg;
    // Like the counts, parsed from reply text by trimming and integer conversion, so an unparsable
    // code reads as 0.
    qint32 ErrCode = 0;
};

// Parts of a call of the given shape, in wire order.
QList<soap::Value> requestParts(OperationShape shape, const CallArgs &args);
// Parts of the answer: the result flag, then the out parameters of the shape.
QList<soap::Value> responseParts(OperationShape shape, bool result, const CallArgs &args);

// Wraps one SoapClient and an optional auth header. Every call method is const and builds its
// request from these two members when it runs, so base path, settings and header changes apply
// from the next call. The typed methods are thin wrappers over invoke. They return the server's
// boolean flag and write the out parameters back only when invoke returns without throwing.
class IENGL_SERV
{
public:
    // Endpoint: the trading server base path followed by "/soap/IENGL_SERV".
    explicit IENGL_SERV(const QString &basePath = {}, const SoapSettings &settings = {});

    // Recomputes the endpoint from the new base path plus IENGL_SERVPath.
    void setBasePath(const QString &basePath);
    // Handed straight to the client; the endpoint is not touched here.
    void setSettings(const SoapSettings &settings) { m_client.setSettings(settings); }
    const SoapClient &client() const { return m_client; }
    // The header goes with every following call until it is cleared.
    void setAuthHeader(const std::optional<TAuthHeader> &header) { m_header = header; }

    // Any operation by name; throws SoapError on failure and for an unknown name.
    bool invoke(const QString &operation, CallArgs &args) const;

    // Sends GetTime with no parameters and no shape check. It throws SoapError when the reply's
    // result is not an ISO date-time with optional milliseconds, including when the reply carries
    // no result.
    QDateTime GetTime() const;

// Each shape maps to a signature. R becomes a const in parameter; P, C and E become references
// that are sent with their values and written back after the call.
#define ENGL_SERV_DECLARE_E(op) bool op(QString &ErrMsg, qint32 &ErrCode) const;
// Expands to nothing, because GetTime has its own declaration above with a different return type.
#define ENGL_SERV_DECLARE_Time(op)
#define ENGL_SERV_DECLARE_PE(op) bool op(QString &Response, QString &ErrMsg, qint32 &ErrCode) const;
#define ENGL_SERV_DECLARE_RE(op) bool op(const QString &Request, QString &ErrMsg, qint32 &ErrCode) const;
#define ENGL_SERV_DECLARE_RPE(op)                                                                            \
    bool op(const QString &Request, QString &Response, QString &ErrMsg, qint32 &ErrCode) const;
#define ENGL_SERV_DECLARE_RPCE(op)                                                                           \
    bool op(const QString &Request, QString &Response, qint32 &AllCount, qint32 &FindCount, QString &ErrMsg, \
            qint32 &ErrCode) const;
// Pasting the shape onto the prefix selects the declaration macro, so a shape without one fails to
// compile.
#define ENGL_SERV_DECLARE(op, shape) ENGL_SERV_DECLARE_##shape(op)
    // Expands to one member for each of the 81 operations other than GetTime, in list order.
    ENGL_SERV_OPERATIONS(ENGL_SERV_DECLARE)
#undef ENGL_SERV_DECLARE

private:
    // Adds the TAuthHeader when one is set and hands the parts to the client.
    soap::Message send(const QString &operation, const QList<soap::Value> &parts) const;

    // Holds the endpoint and settings; it is built with IENGL_SERVNamespace.
    SoapClient m_client;
    // When empty, calls go out without a header.
    std::optional<TAuthHeader> m_header;
};

} // namespace protocol
