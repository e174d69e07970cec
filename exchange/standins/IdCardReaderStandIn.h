#pragma once

#include "SoapHttpServer.h"

#include <QObject>
#include <atomic>

class SigningKeys;

// Our local ID-card reader service: POST /sign_kta_cms with {"data": Base64} answers
// {"error": 36864, "sig": Base64 of a detached CMS signature by the card's key}. Set to an error
// code, it answers {"error": code} instead, as the service does when the card is missing, the PIN is
// refused or the user cancels. Runs in the thread that owns it and never blocks.
class IdCardReaderStandIn : public QObject
{
public:
    static constexpr char Path[] = "/sign_kta_cms";
    static constexpr int CardAbsent = 1;
    static constexpr int PinRefused = 25538;
    static constexpr int ReaderAbsent = 953;
    static constexpr int CancelledByUser = 804;

    explicit IdCardReaderStandIn(const SigningKeys &keys, QObject *parent = nullptr);

    // On 127.0.0.1; empty, or why it cannot listen.
    QString listen(quint16 port);
    quint16 port() const;

    // 0 signs; any other code is answered instead, with the given HTTP status. Any thread.
    void setError(int code, int httpStatus = 200);

private:
    protocol::HttpServerReply handle(const protocol::HttpServerRequest &request) const;

    const SigningKeys &m_keys;
    protocol::SoapHttpServer *m_server;
    std::atomic<int> m_error{0};
    std::atomic<int> m_errorStatus{200};
};
