// The client's own share of a SOAP call: one local exchange in a process of its own, the same
// GetSaleDemands request of a 60-row page sent over one kept-alive connection by the trading call
// the window makes and by a bare HTTP client that sends the very same bytes and reads the answer's
// body by its length without looking into it. The two take turns, so the machine's load hits both.
#include "ENGL_SERVIntf.h"
#include "LoginIntf.h"
#include "ResponseText.h"
#include "SoapClient.h"
#include "Stats.h"
#include "TradingServer.h"
#include "TradingState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

namespace {

const QString Request = QStringLiteral("ID_SECTION=2\x7fID_SESSION=12\x7f"
                                       "CERTIFICATE=0\x7fUPDATE=0\x7f"
                                       "CUR_DEMAND=1\x7f"
                                       "COUNT_DEMANDS=60#");
const int PageRows = 60;

// The exchange program on a free port; its base URL once it says where it listens.
class ExchangeProcess
{
public:
    QString start()
    {
        m_process.setProgram(QStringLiteral(TIMBERDESK_EXCHANGE));
        m_process.setArguments(
            {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--period"), QStringLiteral("2")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        const QRegularExpression listening(QStringLiteral("listening at (\\S+)"));
        QByteArray said;
        while (m_process.waitForReadyRead(10000)) {
            said += m_process.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(said));
            if (match.hasMatch())
                return match.captured(1);
        }
        return {};
    }
    ~ExchangeProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

QString logIn(const QString &base)
{
    protocol::SoapClient client(login::ILoginNs);
    client.setEndpoint(base + QStringLiteral("/Login.dll") + login::LoginServicePath);
    login::TAuthorisationData data;
    data.Login = QStringLiteral("buyer1");
    data.Password = login::PasswordDigest(QStringLiteral("buyer1"));
    data.IDApplication = QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}");
    data.ApplicationVersion = QStringLiteral("1.146.0.0");
    login::TAuthorizedUserData session;
    try {
        login::TLoginProxy(client).LoginByPassword(data, session);
    } catch (const protocol::SoapError &e) {
        std::fprintf(stderr, "login failed: %s\n", e.what());
    }
    return session.SessionKey;
}

// Reads from the socket until buffer holds at least size bytes.
bool fill(QTcpSocket &socket, QByteArray &buffer, int size)
{
    while (buffer.size() < size) {
        if (!socket.waitForReadyRead(10000))
            return false;
        buffer += socket.readAll();
    }
    return true;
}

// One HTTP message off the socket: head and a body of Content-Length bytes, the body not looked into.
// Returns the body, empty on failure.
QByteArray readMessage(QTcpSocket &socket, QByteArray &buffer, QByteArray *head = nullptr)
{
    int end;
    while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
        if (!socket.waitForReadyRead(10000))
            return {};
        buffer += socket.readAll();
    }
    static const QRegularExpression lengthLine(QStringLiteral("\r\ncontent-length:\\s*(\\d+)"),
                                               QRegularExpression::CaseInsensitiveOption);
    const auto match = lengthLine.match(QString::fromLatin1(buffer.left(end)));
    const int length = match.hasMatch() ? match.captured(1).toInt() : -1;
    if (length < 0 || !fill(socket, buffer, end + 4 + length))
        return {};
    if (head)
        *head = buffer.left(end + 4);
    const QByteArray body = buffer.mid(end + 4, length);
    buffer.remove(0, end + 4 + length);
    return body;
}

// The bytes the trading call sends for this request, caught by a listener that only reads them, the
// Host line then naming the exchange. The call itself fails, which is expected.
QByteArray capturedRequest(const QString &key, const QUrl &exchange)
{
    std::promise<quint16> port;
    std::promise<QByteArray> caught;
    std::thread listener([&] {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        port.set_value(server.serverPort());
        QByteArray bytes;
        if (server.waitForNewConnection(10000)) {
            QTcpSocket *socket = server.nextPendingConnection();
            QByteArray buffer, head;
            const QByteArray body = readMessage(*socket, buffer, &head);
            bytes = body.isEmpty() ? QByteArray() : head + body;
            socket->write("HTTP/1.1 503 Caught\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->waitForBytesWritten(1000);
            socket->close();
        }
        caught.set_value(bytes);
    });
    const quint16 listening = port.get_future().get();
    TradingState state;
    state.SessionKey = key;
    TradingServer trading(state);
    trading.setBasePath(QStringLiteral("http://127.0.0.1:%1/LotHallSrv.dll").arg(listening));
    trading.send(QStringLiteral("GetSaleDemands"), Request, false);
    QByteArray bytes = caught.get_future().get();
    listener.join();
    protocol::HttpTransport::closeConnections();
    bytes.replace("\r\nHost: 127.0.0.1:" + QByteArray::number(listening) + "\r\n",
                  "\r\nHost: " + exchange.host().toLatin1() + ':' + QByteArray::number(exchange.port()) +
                      "\r\n");
    return bytes;
}

void report(const char *what, const std::vector<double> &us)
{
    std::printf("%-34s median %8.1f us   p99 %8.1f us\n", what, bench::median(us),
                bench::percentile(us, 0.99));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int calls = quick ? 10 : 300;
    const int warmUp = quick ? 2 : 30;

    ExchangeProcess exchange;
    const QString base = exchange.start();
    if (base.isEmpty()) {
        std::fprintf(stderr, "the exchange did not start\n");
        return 1;
    }
    const QString key = logIn(base);
    if (key.isEmpty())
        return 1;
    const QUrl url(base);
    const QByteArray request = capturedRequest(key, url);
    if (request.isEmpty()) {
        std::fprintf(stderr, "the trading call's bytes were not caught\n");
        return 1;
    }

    TradingState state;
    state.SessionKey = key;
    state.SectionId = 2;
    state.SessionId = 12;
    TradingServer trading(state);
    trading.setBasePath(base + QStringLiteral("/LotHallSrv.dll"));
    int shownRows = -1;
    auto callOnce = [&] {
        const TradingServer::Reply reply =
            trading.call(QStringLiteral("GetSaleDemands"), Request, TradingServer::NeedsSectionAndSession);
        shownRows = reply.ok ? reply.FindCount : -1;
    };

    QTcpSocket raw;
    raw.connectToHost(url.host(), quint16(url.port()));
    if (!raw.waitForConnected(10000)) {
        std::fprintf(stderr, "no connection to the exchange\n");
        return 1;
    }
    raw.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray rawBuffer, rawBody;
    auto bareOnce = [&] {
        raw.write(request);
        while (raw.bytesToWrite() > 0 && raw.waitForBytesWritten(10000)) {
        }
        rawBody = readMessage(raw, rawBuffer);
    };

    auto timed = [](const auto &f) {
        QElapsedTimer t;
        t.start();
        f();
        return double(t.nsecsElapsed()) / 1e3;
    };
    for (int i = 0; i < warmUp; ++i) {
        callOnce();
        bareOnce();
    }
    std::vector<double> clientUs, bareUs;
    for (int i = 0; i < calls; ++i) {
        // Either goes first every other time: a call just after the other's has a warm server.
        if (i % 2 == 0) {
            clientUs.push_back(timed(callOnce));
            bareUs.push_back(timed(bareOnce));
        } else {
            bareUs.push_back(timed(bareOnce));
            clientUs.push_back(timed(callOnce));
        }
    }

    // Both must have brought the full page: the raw body read as the client reads it, once.
    const auto message = protocol::soap::readMessage(rawBody);
    const int bareRows =
        message ? protocol::ResponseText::rows(message->partText(QStringLiteral("Response"))).rowCount() : -1;
    const double client = bench::median(clientUs), plain = bench::median(bareUs);
    std::printf("GetSaleDemands, %d rows a page, %d calls each over one kept-alive connection, %d bytes "
                "sent, %d bytes back\n",
                PageRows, calls, int(request.size()), int(rawBody.size()));
    report("trading call (TradingServer::call)", clientUs);
    report("bare HTTP, same bytes", bareUs);
    std::printf("client's own share: %.1f us a call; call / bare: %.2f\n", client - plain,
                plain > 0 ? client / plain : 0.0);
    if (shownRows != PageRows || bareRows != PageRows) {
        std::fprintf(stderr, "expected %d rows: the call brought %d, the bare client %d\n", PageRows,
                     shownRows, bareRows);
        return 1;
    }
    return 0;
}
