/*
 * Turns each IENGL_SERV operation into a SOAP call and back. The operation list from the header is
 * expanded twice here: once into a name-to-shape table that invoke consults, and once into one
 * typed method per operation. Each typed method copies its reference arguments into a CallArgs,
 * calls invoke, and copies the out values back. invoke builds the request parts from the shape and
 * sends them through send, which adds the TAuthHeader when one is set. It then reads the out parts
 * and the boolean result from the reply by name. GetTime is written by hand because its answer is
 * a date-time, not a flag.
 */
#include "ENGL_SERVIntf.h"

namespace protocol {

namespace {

// Names of the parameter parts, compared without regard to case. resultPart skips any reply part
// bearing one of these names when no part is named return.
const QStringList &outNames()
{
    static const QStringList names = {QStringLiteral("Request"),  QStringLiteral("Response"),
                                      QStringLiteral("AllCount"), QStringLiteral("FindCount"),
                                      QStringLiteral("ErrMsg"),   QStringLiteral("ErrCode")};
    return names;
}

// The boolean result: the part named "return", else the first part that is not a parameter.
const soap::Value *resultPart(const soap::Message &m)
{
    // A part named return wins even when another unknown part comes before it. Otherwise, for a
    // reply with parts ErrMsg, Result and ErrCode, the loop below returns Result.
    if (const soap::Value *r = m.part(QStringLiteral("return")))
        return r;
    for (const soap::Value &p : m.parts) {
        if (!outNames().contains(p.name, Qt::CaseInsensitive))
            return &p;
    }
    // No candidate: invoke turns this into a SoapError, and GetTime into an empty text that fails
    // to parse.
    return nullptr;
}

// Surrounding spaces are dropped, so " 7 " gives 7. Text that is not a whole number, including an
// empty part, yields 0 rather than an error, so "7a" gives 0.
qint32 toInt(const QString &text)
{
    return text.trimmed().toInt();
}

} // namespace

// Built once, on first use, from ENGL_SERV_OPERATIONS. Each name is the stringised operation, a
// string literal that lasts as long as the program, so the table can hold plain pointers.
const QList<OperationInfo> &operations()
{
    static const QList<OperationInfo> list = {
#define ENGL_SERV_INFO(op, shape) {#op, OperationShape::shape},
        ENGL_SERV_OPERATIONS(ENGL_SERV_INFO)
#undef ENGL_SERV_INFO
    };
    return list;
}

// Linear scan with an exact, case-sensitive comparison, so "gettime" finds nothing and yields
// nullopt.
std::optional<OperationShape> operationShape(const QString &name)
{
    for (const OperationInfo &info : operations()) {
        if (name == QLatin1String(info.name))
            return info.shape;
    }
    return std::nullopt;
}

// Parts go out in a fixed order: Request, Response, AllCount, FindCount, ErrMsg, ErrCode, keeping
// only those the shape names. For RPE that is Request, Response, ErrMsg, ErrCode; for E it is just
// ErrMsg and ErrCode. Response and the counts are sent with their current values, so they act as
// in/out parameters.
QList<soap::Value> requestParts(OperationShape shape, const CallArgs &a)
{
    using soap::Value;
    QList<Value> parts;
    // Time carries no parameters at all, not even ErrMsg and ErrCode.
    if (shape == OperationShape::Time)
        return parts;
    if (shape == OperationShape::RE || shape == OperationShape::RPE || shape == OperationShape::RPCE)
        parts << Value::string(QStringLiteral("Request"), a.Request);
    if (shape == OperationShape::PE || shape == OperationShape::RPE || shape == OperationShape::RPCE)
        parts << Value::string(QStringLiteral("Response"), a.Response);
    if (shape == OperationShape::RPCE) {
        parts << Value::integer(QStringLiteral("AllCount"), a.AllCount)
              << Value::integer(QStringLiteral("FindCount"), a.FindCount);
    }
    parts << Value::string(QStringLiteral("ErrMsg"), a.ErrMsg)
          << Value::integer(QStringLiteral("ErrCode"), a.ErrCode);
    return parts;
}

// Mirrors requestParts for the answer side: a boolean return comes first, then every part of the
// shape except Request, which is input only. For RPCE that gives return, Response, AllCount,
// FindCount, ErrMsg, ErrCode; for Time it gives only return.
QList<soap::Value> responseParts(OperationShape shape, bool result, const CallArgs &args)
{
    QList<soap::Value> parts{soap::Value::boolean(QStringLiteral("return"), result)};
    for (const soap::Value &p : requestParts(shape, args)) {
        if (p.name != QLatin1String("Request"))
            parts << p;
    }
    return parts;
}

IENGL_SERV::IENGL_SERV(const QString &basePath, const SoapSettings &settings) : m_client(IENGL_SERVNamespace)
{
    // Endpoint first, then settings. An empty basePath leaves the endpoint as the bare interface
    // path.
    setBasePath(basePath);
    m_client.setSettings(settings);
}

void IENGL_SERV::setBasePath(const QString &basePath)
{
    m_client.setEndpoint(basePath + IENGL_SERVPath);
}

soap::Message IENGL_SERV::send(const QString &operation, const QList<soap::Value> &parts) const
{
    // The header is rebuilt on each call from the current m_header, so setAuthHeader takes effect
    // on the next call. With no header set, the call carries none.
    QList<soap::HeaderEntry> headers;
    if (m_header) {
        // The entry is qualified by ENGL_SERVIntfNamespace, not by the interface namespace the
        // client was built with, and it carries Account as its one string value.
        headers.append({QStringLiteral("TAuthHeader"),
                        ENGL_SERVIntfNamespace,
                        QStringLiteral("TAuthHeader"),
                        {soap::Value::string(QStringLiteral("Account"), m_header->Account)}});
    }
    return m_client.call(operation, parts, headers);
}

bool IENGL_SERV::invoke(const QString &operation, CallArgs &args) const
{
    // Shapes are looked up by name, so a misspelt operation fails here before anything is sent.
    // GetTime is refused too, because its reply holds a date-time rather than the boolean flag
    // this method returns.
    const auto shape = operationShape(operation);
    if (!shape || *shape == OperationShape::Time)
        throw SoapError(QStringLiteral("Unknown operation %1").arg(operation));
    const soap::Message reply = send(operation, requestParts(*shape, args));

    // Out values are taken by name; a part the server leaves out keeps the value sent.
    if (const soap::Value *v = reply.part(QStringLiteral("Response")))
        args.Response = v->text;
    // Parts are read whatever the shape, so a count in the reply of a non-RPCE call still lands in
    // args.
    if (const soap::Value *v = reply.part(QStringLiteral("AllCount")))
        args.AllCount = toInt(v->text);
    if (const soap::Value *v = reply.part(QStringLiteral("FindCount")))
        args.FindCount = toInt(v->text);
    if (const soap::Value *v = reply.part(QStringLiteral("ErrMsg")))
        args.ErrMsg = v->text;
    if (const soap::Value *v = reply.part(QStringLiteral("ErrCode")))
        args.ErrCode = toInt(v->text);
    // The out values are already written into args at this point, so a reply that lacks a result
    // still updates args before the throw.
    const soap::Value *result = resultPart(reply);
    if (!result)
        throw SoapError(QStringLiteral("The reply of %1 carries no result").arg(operation));
    // After trimming, only "true" in any case, or "1", counts as success. "false", "0", an empty
    // text or any other text gives false without an error.
    const QString r = result->text.trimmed();
    return r.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || r == QLatin1String("1");
}

QDateTime IENGL_SERV::GetTime() const
{
    // Bypasses invoke: no parts and no shape check. The result part is chosen by resultPart, as
    // for any other call.
    const soap::Message reply = send(QStringLiteral("GetTime"), {});
    const soap::Value *result = resultPart(reply);
    const QString text = result ? result->text.trimmed() : QString();
    // An empty or missing result is also invalid here, and throws below.
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        throw SoapError(QStringLiteral("The server time \"%1\" is not a date-time").arg(text));
    return t;
}

// Each wrapper builds a local CallArgs from its reference arguments, so the caller's current
// ErrMsg and ErrCode are sent as in values. They are written back only when invoke returns; if it
// throws, the caller's variables keep what they held.
#define ENGL_SERV_DEFINE_E(op)                                                                               \
    bool IENGL_SERV::op(QString &ErrMsg, qint32 &ErrCode) const                                              \
    {                                                                                                        \
        CallArgs a;                                                                                          \
        a.ErrMsg = ErrMsg;                                                                                   \
        a.ErrCode = ErrCode;                                                                                 \
        const bool ok = invoke(QStringLiteral(#op), a);                                                      \
        ErrMsg = a.ErrMsg;                                                                                   \
        ErrCode = a.ErrCode;                                                                                 \
        return ok;                                                                                           \
    }
// Expands to nothing, because GetTime is defined by hand above.
#define ENGL_SERV_DEFINE_Time(op)
// The brace initialisation follows the field order of CallArgs: Request, Response, AllCount,
// FindCount, ErrMsg, ErrCode. Reordering the struct would shuffle these values without a compile
// error, since neighbouring fields share types.
#define ENGL_SERV_DEFINE_PE(op)                                                                              \
    bool IENGL_SERV::op(QString &Response, QString &ErrMsg, qint32 &ErrCode) const                           \
    {                                                                                                        \
        CallArgs a{{}, Response, 0, 0, ErrMsg, ErrCode};                                                     \
        const bool ok = invoke(QStringLiteral(#op), a);                                                      \
        Response = a.Response;                                                                               \
        ErrMsg = a.ErrMsg;                                                                                   \
        ErrCode = a.ErrCode;                                                                                 \
        return ok;                                                                                           \
    }
// Response starts empty and is not copied back, since this shape has no Response parameter.
#define ENGL_SERV_DEFINE_RE(op)                                                                              \
    bool IENGL_SERV::op(const QString &Request, QString &ErrMsg, qint32 &ErrCode) const                      \
    {                                                                                                        \
        CallArgs a{Request, {}, 0, 0, ErrMsg, ErrCode};                                                      \
        const bool ok = invoke(QStringLiteral(#op), a);                                                      \
        ErrMsg = a.ErrMsg;                                                                                   \
        ErrCode = a.ErrCode;                                                                                 \
        return ok;                                                                                           \
    }
#define ENGL_SERV_DEFINE_RPE(op)                                                                             \
    bool IENGL_SERV::op(const QString &Request, QString &Response, QString &ErrMsg, qint32 &ErrCode) const   \
    {                                                                                                        \
        CallArgs a{Request, Response, 0, 0, ErrMsg, ErrCode};                                                \
        const bool ok = invoke(QStringLiteral(#op), a);                                                      \
        Response = a.Response;                                                                               \
        ErrMsg = a.ErrMsg;                                                                                   \
        ErrCode = a.ErrCode;                                                                                 \
        return ok;                                                                                           \
    }
// Both counts go out with the caller's values. They come back from the reply when present and
// otherwise keep what was sent.
#define ENGL_SERV_DEFINE_RPCE(op)                                                                            \
    bool IENGL_SERV::op(const QString &Request, QString &Response, qint32 &AllCount, qint32 &FindCount,      \
                        QString &ErrMsg, qint32 &ErrCode) const                                              \
    {                                                                                                        \
        CallArgs a{Request, Response, AllCount, FindCount, ErrMsg, ErrCode};                                 \
        const bool ok = invoke(QStringLiteral(#op), a);                                                      \
        Response = a.Response;                                                                               \
        AllCount = a.AllCount;                                                                               \
        FindCount = a.FindCount;                                                                             \
        ErrMsg = a.ErrMsg;                                                                                   \
        ErrCode = a.ErrCode;                                                                                 \
        return ok;                                                                                           \
    }
// Token pasting picks the per-shape macro, so each shape used in the list needs a matching
// ENGL_SERV_DEFINE_ macro.
#define ENGL_SERV_DEFINE(op, shape) ENGL_SERV_DEFINE_##shape(op)
// Produces one definition per listed operation; the Time shape expands to nothing.
ENGL_SERV_OPERATIONS(ENGL_SERV_DEFINE)
#undef ENGL_SERV_DEFINE

} // namespace protocol
