#pragma once

#include <QByteArray>
#include <QString>

// One request and one response over a fresh TCP connection to the crypto service. Blocking on the
// calling thread (any thread, no event loop needed). Connecting and sending together take at most
// the send time-out, receiving the whole response at most the receive time-out; a time-out of 0 or
// less waits without limit, as the system's socket time-outs do.
class TWinsockNetworkManager
{
public:
    TWinsockNetworkManager(const QString &host, int port, int timeoutForSendInSec, int timeoutForReciveInSec);

    // bExpectedPackage: the request's operation code, which the response must echo (or 0x60).
    bool SendRequstAndReciveResponse(quint8 bExpectedPackage, const QByteArray &bufForSend,
                                     QString &AErrorMessage);

    const QByteArray &XmlBufferFromCS() const { return m_xmlBuffer; }
    int SizeXmlBufferFromCS() const { return m_xmlBuffer.size(); }

private:
    QString m_host;
    int m_port;
    int m_sendTimeoutMs;
    int m_receiveTimeoutMs;
    QByteArray m_xmlBuffer;
};
