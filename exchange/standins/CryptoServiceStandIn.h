#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>

class QTcpServer;
class QTcpSocket;
class SigningKeys;

// Our local crypto service: framed XML over TCP, one request and one answer per connection. It
// lists, signs with, verifies and envelops by the certificates of the key folder, and makes
// certificate requests with new keys. Runs in the thread that owns it and never blocks.
class CryptoServiceStandIn : public QObject
{
public:
    explicit CryptoServiceStandIn(const SigningKeys &keys, QObject *parent = nullptr);

    // On 127.0.0.1; empty, or why it cannot listen.
    QString listen(quint16 port);
    quint16 port() const;

    // The answer frame to one request frame (code, length, document); public for tests.
    QByteArray answer(quint8 code, const QByteArray &document) const;

    static constexpr int MaxRequestBytes = 64 * 1024 * 1024;

private:
    void onConnection();
    void onReadyRead(QTcpSocket *socket);

    const SigningKeys &m_keys;
    QTcpServer *m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
