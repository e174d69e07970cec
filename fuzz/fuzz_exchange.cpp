#include "ENGL_SERVIntf.h"
#include "ExchangeServer.h"
#include "FuzzSupport.h"
#include "Market.h"
#include "SoapHttpServer.h"

#include <memory>

using protocol::soap::Value;

namespace {

struct Exchange
{
    std::unique_ptr<ExchangeServer> server;
    QStringList sessionKeys; // one per trader of the seed, and a key nobody holds
    int runs = 0;
};

// A fresh exchange now and then, so what earlier inputs changed in the market does not pile up.
Exchange &exchange()
{
    static Exchange e;
    if (e.server && e.runs < 2000) {
        ++e.runs;
        return e;
    }
    fuzzsupport::ensureApplication();
    e.server.reset(); // the port goes before the new exchange takes one
    e.server = std::make_unique<ExchangeServer>(ExchangeOptions{});
    if (!e.server->start().isEmpty())
        __builtin_trap();
    e.sessionKeys.clear();
    for (const Trader &t : e.server->market().accounts.traders)
        e.sessionKeys << e.server->market().openSession(t.id);
    e.sessionKeys << QStringLiteral("nobody");
    e.runs = 0;
    return e;
}

// The bytes of one connection through the server's request reader and every request it takes
// through the exchange's handler.
void serve(Exchange &e, QByteArray bytes)
{
    for (int i = 0; i < 16; ++i) {
        protocol::HttpRequestTake take = protocol::TakeHttpRequest(bytes);
        if (take.outcome != protocol::HttpRequestTake::Request)
            return;
        const protocol::HttpServerReply reply = e.server->route(take.request);
        if (reply.status < 100 || reply.status > 599)
            __builtin_trap();
        if (take.close)
            return;
    }
}

QByteArray post(const QByteArray &path, const QByteArray &body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n" +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

// The local exchange as a client reaches it. The first byte picks the form of the rest:
//   0  the raw bytes of a connection (HTTP, then whatever the path and body hold);
//   1  a service path up to the first line feed, then a SOAP envelope posted to it;
//   2  a trading operation by number, a trader by number, then its request text, sent as the
//      client sends it: in an envelope with the trader's session key.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Exchange &e = exchange();
    const QByteArray rest = fuzzsupport::bytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        serve(e, rest);
        break;
    case 1: {
        const int feed = rest.indexOf('\n');
        serve(e, post(feed < 0 ? QByteArray("/LotHallSrv.dll/soap/IENGL_SERV") : rest.left(feed),
                      rest.mid(feed + 1)));
        break;
    }
    default: {
        if (rest.size() < 2)
            return 0;
        const auto &operations = protocol::operations();
        const protocol::OperationInfo &op = operations.at(uchar(rest.at(0)) % operations.size());
        const QString key = e.sessionKeys.at(uchar(rest.at(1)) % e.sessionKeys.size());
        protocol::CallArgs args;
        args.Request = QString::fromUtf8(rest.mid(2));
        const QString operation = QString::fromLatin1(op.name);
        const QList<protocol::soap::HeaderEntry> headers{{QStringLiteral("TAuthHeader"),
                                                          protocol::ENGL_SERVIntfNamespace,
                                                          QStringLiteral("TAuthHeader"),
                                                          {Value::string(QStringLiteral("Account"), key)}}};
        const QByteArray body = protocol::soap::writeRequest(protocol::IENGL_SERVNamespace, operation,
                                                             protocol::requestParts(op.shape, args), headers);
        serve(e, post("/LotHallSrv.dll" + protocol::IENGL_SERVPath.toLatin1(), body));
        break;
    }
    }
    return 0;
}
