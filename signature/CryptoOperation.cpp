/*
 * Carries each crypto-service operation along one path: the input becomes Base64 text,
 * TRequestsCreatorForCS builds the framed XML request, exchange sends it over its own connection
 * and takes back the response document, and a TResponseManager reader turns that document into the
 * caller's outputs. All steps of an operation write into the one error string the caller passed,
 * so a failure's text is whatever the step that failed left there. guarded wraps each operation
 * body so that an exception becomes false plus a prefixed text. The free entry functions build a
 * TCryptoOperation for one call and wrap it in one more guard, whose text replaces the gathered
 * one.
 */
#include "CryptoOperation.h"

#include "AnsiCodePage.h"
#include "CryptoServiceRequests.h"
#include "CryptoServiceResponses.h"
#include "CryptoServiceTransport.h"

#include <utility>

namespace {

// Runs an operation so that nothing escapes it. An unexpected failure gives false and the text:
// the operation's prefix before whatever error text was gathered so far, or, for the entry
// functions, their own text alone.
template <typename F>
bool guarded(const QString &prefix, QString &error, F &&operation, bool keepGathered = true)
{
    // A false result from the operation passes through untouched; only an exception reaches the
    // handler below, so the prefix is added only then.
    try {
        return operation();
    } catch (...) {
        // Example: when the gathered text is "X", prefix "P. " with keepGathered gives "P. X", and
        // without it gives "P. ". Because error is also an output of the operation, the text
        // gathered before the throw is kept in the first case.
        error = keepGathered ? prefix + error : prefix;
        return false;
    }
}

// Passes keepGathered as false, so an exception that escapes the operation's own guards, such as
// one thrown while the TCryptoOperation is built, leaves only the entry function's text.
template <typename F>
bool entry(const QString &failure, QString &error, F &&call)
{
    return guarded(failure, error, std::forward<F>(call), false);
}

} // namespace

TCryptoOperation::TCryptoOperation(const QString &hostCriptoservise, int portCryptoservise, int sendTimeout,
                                   int reciveTimeout)
    : m_portCS(portCryptoservise), m_hostCS(hostCriptoservise), m_reciveTimeout(reciveTimeout),
      m_sendTimeout(sendTimeout)
{
}

// A new network manager is built for each exchange, so nothing of a connection outlives the call.
// document is written only after a successful send and receive, so a failed exchange leaves it as
// it was.
bool TCryptoOperation::exchange(quint8 code, const QByteArray &frame, QByteArray &document,
                                QString &error) const
{
    TWinsockNetworkManager network(m_hostCS, m_portCS, m_sendTimeout, m_reciveTimeout);
    if (!network.SendRequstAndReciveResponse(code, frame, error))
        return false;
    // The response XML taken from the frame goes on to a TResponseManager reader; exchange itself
    // does not inspect it.
    document = network.XmlBufferFromCS();
    return true;
}

// Asks only for signing certificates, because the request is built with
// CreateBufForSignCertificateList; the full and encryption lists are not reachable through this
// method.
bool TCryptoOperation::GetCertificateList(TArrayCertificateInfo &ACetificateList, QString &AErrorMessage)
{
    return guarded(QStringLiteral("Ошибка при выполнении криптооперации"), AErrorMessage, [&] {
        TRequestsCreatorForCS request;
        request.CreateBufForSignCertificateList();
        QByteArray document;
        return exchange(CryptoServiceFrame::CodeCertificateList, request.BufferForPackage(), document,
                        AErrorMessage) &&
               TResponseManager::XmlBufWithCertificatesToCertificateList(document, ACetificateList,
                                                                         AErrorMessage);
    });
}

// The data an operation sends: a stream's bytes or a file's, as Base64.
struct TCryptoOperation::Input
{
    // When non-null, bytes points at the caller's argument and is read in place. The stream and
    // file entry points bind it to their own parameter for the length of the sign, envelop or
    // createIap call, which is as long as it is needed.
    const QByteArray *bytes = nullptr;
    QString fileName;

    // A non-null bytes wins, so fileName is read only when bytes is null.
    bool base64(QString &text, QString &error) const
    {
        return bytes ? TBase64Converter::EncodeMemoryStreamToBase64(*bytes, text, error)
                     : TBase64Converter::EncodeFileToBase64(fileName, text, error);
    }
};

// Shared by SignStream and SignFile. The Base64 conversion writes into error directly, so its
// failure text reaches the caller with no prefix; only a thrown exception adds "Ошибка подписи. ".
bool TCryptoOperation::sign(const Input &input, const QString &id, const QString &password,
                            const QDateTime &now, QByteArray &signature, TCertificateInfo &certificate,
                            QString &error)
{
    return guarded(QStringLiteral("Ошибка подписи. "), error, [&] {
        QString content;
        // The Base64 text of the content is what goes into the request's Content element.
        if (!input.base64(content, error))
            return false;
        TRequestsCreatorForCS request;
        request.CreateBufForSignString(id, password, now, content);
        QByteArray document;
        return exchange(CryptoServiceFrame::CodeSign, request.BufferForPackage(), document, error) &&
               TResponseManager::GetSignatureAndCertificateInfoFromXmlBuff(document, signature, certificate,
                                                                           error);
    });
}

bool TCryptoOperation::SignStream(const QString &AIDCertificate, const QString &APassword,
                                  const QDateTime &ANow, const QByteArray &AContent, QByteArray &ASignature,
                                  TCertificateInfo &ACertificateInfo, QString &AErrorMessage)
{
    // The stream variant passes its bytes and an empty file name; SignFile below passes a null
    // pointer and the name, which makes Input read the file instead.
    return sign({&AContent, {}}, AIDCertificate, APassword, ANow, ASignature, ACertificateInfo,
                AErrorMessage);
}

bool TCryptoOperation::SignFile(const QString &AIDCertificate, const QString &APassword,
                                const QDateTime &ANow, const QString &AFileName, QByteArray &ASignature,
                                TCertificateInfo &ACertificateInfo, QString &AErrorMessage)
{
    return sign({nullptr, AFileName}, AIDCertificate, APassword, ANow, ASignature, ACertificateInfo,
                AErrorMessage);
}

bool TCryptoOperation::VerifySignature(const QByteArray &AContent, const QByteArray &ASignature,
                                       TVerifyInfo &AVerifyInfo, TCertificateInfo &ACertificateInfo,
                                       QString &AErrorMessage)
{
    return guarded(QStringLiteral("Ошибка при проверке подписи. "), AErrorMessage, [&] {
        QString content;
        if (!TBase64Converter::EncodeMemoryStreamToBase64(AContent, content, AErrorMessage))
            return false;
        TRequestsCreatorForCS request;
        // The signature bytes are turned back into text with platform::FromAnsi, the reverse of
        // the ToAnsi conversion the response reader applies to a signature, so a signature from
        // SignStream can be passed here unchanged.
        request.CreateBufForVerifySignature(content, platform::FromAnsi(ASignature));
        QByteArray document;
        return exchange(CryptoServiceFrame::CodeVerify, request.BufferForPackage(), document,
                        AErrorMessage) &&
               TResponseManager::GetVerifyInfoAndCertificateInfoFromXmlBuff(document, AVerifyInfo,
                                                                            ACertificateInfo, AErrorMessage);
    });
}

// Two guards are nested here. An exception inside the request and response part is caught by the
// inner one and gives "Ошибка envelop subscriber. " plus the gathered text. Because the inner
// guard then returns false instead of throwing, the outer prefix is added only when the Base64
// conversion of the input throws.
bool TCryptoOperation::envelop(const QString &prefix, const Input &input, const QString &id,
                               const QString &password, const QDateTime &now, QByteArray &soap,
                               QString &error)
{
    return guarded(prefix, error, [&] {
        QString subscriber;
        return input.base64(subscriber, error) &&
               guarded(QStringLiteral("Ошибка envelop subscriber. "), error, [&] {
                   TRequestsCreatorForCS request;
                   request.CreateBufForEnvelopSubscriberString(id, password, now, subscriber);
                   QByteArray document;
                   QString soapText;
                   // The SOAP text from the response is Base64. That alphabet is ASCII, so
                   // toLatin1 keeps every character before the text is decoded into the output
                   // bytes.
                   return exchange(CryptoServiceFrame::CodeEnvelopSubscriber, request.BufferForPackage(),
                                   document, error) &&
                          TResponseManager::GetSoapFromXmlBuff(document, soapText, error) &&
                          TBase64Converter::DecodeMemoryStreamFromBase64(soapText.toLatin1(), soap, error);
               });
    });
}

// The stream and file variants differ only in their outer prefix and in the Input they build; both
// share the inner prefix "Ошибка envelop subscriber. ".
bool TCryptoOperation::EnvelopSubscriberStream(const QString &AIDCertificate, const QString &APassword,
                                               const QDateTime &ANow, const QByteArray &ASubscriber,
                                               QByteArray &ASoap, QString &AErrorMessage)
{
    return envelop(QStringLiteral("Ошибка EnvelopSubscriberStream. "), {&ASubscriber, {}}, AIDCertificate,
                   APassword, ANow, ASoap, AErrorMessage);
}

bool TCryptoOperation::EnvelopSubscriberFile(const QString &AIDCertificate, const QString &APassword,
                                             const QDateTime &ANow, const QString &ASubscriberFileName,
                                             QByteArray &ASoap, QString &AErrorMessage)
{
    return envelop(QStringLiteral("Ошибка EnvelopSubscriberFile. "), {nullptr, ASubscriberFileName},
                   AIDCertificate, APassword, ANow, ASoap, AErrorMessage);
}

bool TCryptoOperation::createIap(const QString &prefix, const Input &input, QByteArray &iap, QString &signKey,
                                 QString &crptKey, QString &error)
{
    return guarded(prefix, error, [&] {
        QString soap;
        // Nested in the same way as envelop: an exception in the exchange or in decoding gets
        // "Ошибка iap. ", and only a throwing Base64 conversion of the input gets the caller's
        // prefix. signKey and crptKey are written by GetIapFromXmlBuff, and only when it succeeds.
        return input.base64(soap, error) && guarded(QStringLiteral("Ошибка iap. "), error, [&] {
                   TRequestsCreatorForCS request;
                   request.CreateBufForCreateIapString(soap);
                   QByteArray document;
                   QString package;
                   return exchange(CryptoServiceFrame::CodeCreateIAP, request.BufferForPackage(), document,
                                   error) &&
                          TResponseManager::GetIapFromXmlBuff(document, package, signKey, crptKey, error) &&
                          TBase64Converter::DecodeMemoryStreamFromBase64(package.toLatin1(), iap, error);
               });
    });
}

bool TCryptoOperation::CreateIAPFromStream(const QByteArray &ASoap, QByteArray &AIap, QString &ASignPublicKey,
                                           QString &ACrptPublicKey, QString &AErrorMessage)
{
    return createIap(QStringLiteral("Ошибка CreateIAPFromStream. "), {&ASoap, {}}, AIap, ASignPublicKey,
                     ACrptPublicKey, AErrorMessage);
}

bool TCryptoOperation::CreateIAPFromFile(const QString &ASoapFileName, QByteArray &AIap,
                                         QString &ASignPublicKey, QString &ACrptPublicKey,
                                         QString &AErrorMessage)
{
    return createIap(QStringLiteral("Ошибка CreateIAPFromFile. "), {nullptr, ASoapFileName}, AIap,
                     ASignPublicKey, ACrptPublicKey, AErrorMessage);
}

// Each entry function opens one connection for its one operation. No object or settings survive
// between calls, so host, port and time-outs must be passed every time.
bool GetCertificateListFromCS(TArrayCertificateInfo &certificates, QString &error, const QString &host,
                              int port, int sendTimeout, int reciveTimeout)
{
    return entry(QStringLiteral("Ошибка при получении списка сертификатов"), error, [&] {
        return TCryptoOperation(host, port, sendTimeout, reciveTimeout)
            .GetCertificateList(certificates, error);
    });
}

bool SignStreamByCS(const QString &idCertificate, const QString &password, const QByteArray &content,
                    const QDateTime &signingTime, QByteArray &signature, TCertificateInfo &certificate,
                    QString &error, const QString &host, int port, int sendTimeout, int reciveTimeout)
{
    return entry(QStringLiteral("Ошибка при подписи потока"), error, [&] {
        return TCryptoOperation(host, port, sendTimeout, reciveTimeout)
            .SignStream(idCertificate, password, signingTime, content, signature, certificate, error);
    });
}

bool VerifySignatureByCS(const QByteArray &content, const QByteArray &signature, TVerifyInfo &verifyInfo,
                         TCertificateInfo &certificate, QString &error, const QString &host, int port,
                         int sendTimeout, int reciveTimeout)
{
    return entry(QStringLiteral("Ошибка при проверки подписи"), error, [&] {
        return TCryptoOperation(host, port, sendTimeout, reciveTimeout)
            .VerifySignature(content, signature, verifyInfo, certificate, error);
    });
}

bool CreateIAPByCS(const QByteArray &envelopedSubscriber, QByteArray &certificateRequest,
                   QString &signPublicKey, QString &crptPublicKey, QString &error, const QString &host,
                   int port, int sendTimeout, int reciveTimeout)
{
    return entry(QStringLiteral("Ошибка CreateIAP потока"), error, [&] {
        return TCryptoOperation(host, port, sendTimeout, reciveTimeout)
            .CreateIAPFromStream(envelopedSubscriber, certificateRequest, signPublicKey, crptPublicKey,
                                 error);
    });
}
