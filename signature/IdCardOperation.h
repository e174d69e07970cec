#pragma once

#include "SignatureError.h"

#include <QByteArray>
#include <QString>

// Signing with the national ID card through the reader service on the local machine: the data go
// out Base64-encoded in a JSON object by HTTP POST, the answer carries the signature or an error
// code. Blocking on the calling thread (any thread, no event loop needed).

inline constexpr int IdCardSuccessCode = 36864; // 0x9000
inline constexpr int IdCardNoCodeValue = -99;   // an answer without "error"
inline constexpr char DefaultIdCardReaderURL[] = "http://127.0.0.1:8084/sign_kta_cms";
// The service asks for the PIN and confirmations itself, so a call may take minutes; a reader that
// sends nothing for this long is given up.
inline constexpr int DefaultIdCardTimeoutMs = 10 * 60 * 1000;

// No HTTP exchange with the reader service came about (refused, broken, timed out); the message
// says that the service on this computer does not answer.
class EIdCardTransportError : public ESignatureError
{
public:
    EIdCardTransportError(const QString &message, int networkErrorCode, bool timedOut)
        : ESignatureError(message), NetworkErrorCode(networkErrorCode), TimedOut(timedOut)
    {
    }
    int NetworkErrorCode; // QNetworkReply::NetworkError numbering
    bool TimedOut;
};

// The message for a result code of the service; codes without one give "Неизвестная ошибка, код N".
QString IdCardErrorText(int code);

// What the service's answer says: the signature, or the message to show.
struct TIdCardAnswer
{
    bool Signed = false;
    QString Signature;
    QString Error;
};

// Reads the service's response text; a pure function of the text.
TIdCardAnswer ParseIdCardResponse(const QString &response);

class TIdCardPostRequestManager
{
public:
    explicit TIdCardPostRequestManager(const QString &aIdCardReaderUrl,
                                       int timeoutMs = DefaultIdCardTimeoutMs);

    // aRequest is "name:value"; a JSON object with that one string member is posted. aResponse is the
    // response body, also for status 400, and empty for any other error status. Throws
    // EIdCardTransportError when no HTTP answer came.
    void SendRequestAndReceiveResponse(const QString &aRequest, QString &aResponse);

    // The body posted for aRequest ("{}" when it has no colon).
    static QByteArray RequestBody(const QString &aRequest);

private:
    QString fIdCardReaderUrl;
    int m_timeoutMs;
};

class TIDCardOperation
{
public:
    explicit TIDCardOperation(const QString &aIdCardReaderUrl, int timeoutMs = DefaultIdCardTimeoutMs);

    // aData: Base64 of the data. Returns the service's signature text unchanged; throws
    // ESignatureError with the message to show (EIdCardTransportError without an HTTP answer).
    void SignStringIdCard(const QString &aData, QString &aSignature);

private:
    QString fIdCardReaderUrl;
    int m_timeoutMs;
};

void SignStringByIdCard(const QString &data, QString &signature, const QString &idCardReaderUrl);
