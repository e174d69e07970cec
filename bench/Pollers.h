#pragma once

// Clients polling the local exchange: each poller is a thread with its own kept-alive connection
// that asks for a 60-row page of lots again and again; latencies are per request.
#include "ENGL_SERVIntf.h"
#include "ExchangeHost.h"
#include "Market.h"
#include "RequestText.h"
#include "Stats.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <vector>

namespace bench {

struct Poller
{
    QByteArray httpRequest;
    int requests = 0; // how many; 0: until stop is set
    std::vector<double> latenciesMs;
    int failures = 0;
};

// A whole HTTP reply with a Content-Length body, or empty when none came within 30 s.
inline QByteArray readReply(QTcpSocket &socket)
{
    QByteArray data;
    int headEnd = -1;
    qint64 length = -1;
    while (true) {
        if (headEnd < 0) {
            headEnd = data.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                const QByteArray head = data.left(headEnd).toLower();
                const int at = head.indexOf("content-length:");
                length =
                    at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            }
        }
        if (headEnd >= 0 && data.size() >= headEnd + 4 + length)
            return data;
        if (!socket.waitForReadyRead(30000))
            return {};
        data += socket.readAll();
    }
}

inline void runPoller(Poller &p, quint16 port, const std::atomic<bool> *stop = nullptr)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000)) {
        p.failures = std::max(p.requests, 1);
        return;
    }
    if (p.requests > 0)
        p.latenciesMs.reserve(size_t(p.requests));
    for (int i = 0; p.requests > 0 ? i < p.requests : !stop->load(); ++i) {
        QElapsedTimer t;
        t.start();
        socket.write(p.httpRequest);
        const QByteArray reply = readReply(socket);
        if (!reply.startsWith("HTTP/1.1 200") || !reply.contains("ID_DEMAND="))
            ++p.failures;
        p.latenciesMs.push_back(double(t.nsecsElapsed()) / 1e6);
        // A poller the server has dropped comes back on a new connection, as the client does.
        if (socket.state() != QAbstractSocket::ConnectedState) {
            socket.abort();
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (!socket.waitForConnected(10000))
                return;
        }
    }
}

// Pollers of the first active session, each logged in with a session of its own; none when the
// seed has no active session.
inline std::vector<Poller> makePollers(ExchangeHost &host, int count)
{
    std::vector<QString> keys;
    int sessionId = -1;
    host.run([&](ExchangeServer &s) {
        Market &m = s.market();
        for (const TradingSession &session : m.sessions.items) {
            if (session.stage == 15) {
                sessionId = session.id;
                break;
            }
        }
        const int trader = m.accounts.traders.isEmpty() ? 0 : m.accounts.traders.firstKey();
        for (int i = 0; i < count; ++i)
            keys.push_back(m.openSession(trader));
    });
    std::vector<Poller> all;
    if (sessionId < 0)
        return all;
    all.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        // No UPDATE=1: every poll gets the whole page, the expensive case.
        const QString request = protocol::RequestWriter()
                                    .add(QLatin1String("ID_SECTION"), 2)
                                    .add(QLatin1String("ID_SESSION"), sessionId)
                                    .add(QLatin1String("CUR_DEMAND"), 1)
                                    .add(QLatin1String("COUNT_DEMANDS"), 60)
                                    .endRow();
        const protocol::CallArgs args{request, {}, 0, 0, {}, 0};
        const QByteArray body = protocol::soap::writeRequest(
            protocol::IENGL_SERVNamespace, QStringLiteral("GetSaleDemands"),
            protocol::requestParts(protocol::OperationShape::RPCE, args),
            {{QStringLiteral("TAuthHeader"),
              protocol::ENGL_SERVIntfNamespace,
              QStringLiteral("TAuthHeader"),
              {protocol::soap::Value::string(QStringLiteral("Account"), keys[size_t(i)])}}});
        all[size_t(i)].httpRequest =
            "POST /LotHallSrv.dll/soap/IENGL_SERV HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: text/xml; charset=\"utf-8\"\r\n"
            "SOAPAction: \"urn:ENGL_SERVIntf-IENGL_SERV#GetSaleDemands\"\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    return all;
}

} // namespace bench
