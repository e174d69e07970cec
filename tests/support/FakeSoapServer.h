#pragma once

#include "SoapEnvelope.h"
#include "SoapHttpServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <deque>
#include <memory>
#include <optional>

// A scriptable SOAP server for tests: real HTTP on 127.0.0.1 with a port of its own, on its own
// thread (a server on the calling thread would deadlock a blocking call). It records every request
// and answers with what the test queued.
namespace testsupport {

struct FakeReply
{
    enum class Kind { Result, Fault, Raw, Time, Reset, Huge };
    // How a huge body is framed: by its length, in chunks, or by closing the connection.
    enum class Framing { Length, Chunked, Close };
    Kind kind = Kind::Result;
    bool ok = true;
    QString response;
    QString errMsg;
    int errCode = 0;
    int allCount = 0;
    int findCount = 0;
    QString faultText;
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    QByteArray contentType = "text/xml; charset=utf-8";
    QDateTime time;
    int delayMs = 0;
    bool multiRef = false;
    int cutAt = -1;       // >= 0: only this many bytes of the body go out, then the connection closes
    int trickleMs = 0;    // > 0: the answer goes out a few bytes at a time, this often
    bool hold = false;    // the answer waits until the test calls FakeSoapServer::release()
    qint64 hugeBytes = 0; // Huge: the size of the body, made as it is written
    Framing framing = Framing::Length;

    static FakeReply result(bool ok, const QString &response = {}, const QString &errMsg = {},
                            int errCode = 0);
    static FakeReply list(const QString &response, int allCount, int findCount);
    static FakeReply fault(const QString &text);
    static FakeReply http(int status, const QByteArray &reason, const QByteArray &body = {},
                          const QByteArray &contentType = "text/html");
    static FakeReply raw(const QByteArray &body, const QByteArray &contentType, int status = 200);
    static FakeReply serverTime(const QDateTime &time);
    // The connection is reset (RST) once the request has been read: no answer at all.
    static FakeReply reset();
    // A successful SOAP answer whose Response is this many bytes of XML in all, written as the
    // client takes it, so the server itself holds little of it.
    static FakeReply huge(qint64 bytes, Framing framing);

    FakeReply &delayed(int ms)
    {
        delayMs = ms;
        return *this;
    }
    FakeReply &cutAfter(int bodyBytes)
    {
        cutAt = bodyBytes;
        return *this;
    }
    FakeReply &trickled(int msPerPiece)
    {
        trickleMs = msPerPiece;
        return *this;
    }
    // Held until the test releases it: a test lines up with "the server has not answered yet" by
    // the event itself, not by a delay a slow machine may outrun.
    FakeReply &held()
    {
        hold = true;
        return *this;
    }
    FakeReply &asMultiRef()
    {
        multiRef = true;
        return *this;
    }
};

struct RecordedRequest
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QString soapAction;
    QString operation;
    QString account; // Account of the TAuthHeader, if any
    QString request; // the Request part, if any
    protocol::soap::Message message;
};

using protocol::TlsIdentity;

class FakeSoapServer : public QObject
{
    Q_OBJECT
public:
    explicit FakeSoapServer(const std::optional<TlsIdentity> &tls = std::nullopt);
    ~FakeSoapServer() override;

    // "http://127.0.0.1:<port>" (https with a TLS identity)
    QString baseUrl() const { return m_baseUrl; }

    // Answers for the next calls of an operation, in order; an empty operation matches any.
    void enqueue(const QString &operation, const FakeReply &reply);
    // Answer used whenever nothing is queued for the operation.
    void setStanding(const QString &operation, const FakeReply &reply);

    QList<RecordedRequest> requests() const;
    RecordedRequest lastRequest() const;
    int requestCount() const;
    void clear();
    // Lets the oldest held answer go out (one held answer per call).
    void release();

private:
    protocol::HttpServerReply handle(const protocol::HttpServerRequest &request);
    FakeReply nextReply(const QString &operation);
    static protocol::HttpServerReply render(const FakeReply &reply, const QString &operation);

    QThread m_thread;
    protocol::SoapHttpServer *m_server = nullptr;
    QString m_baseUrl;
    mutable QMutex m_mutex;
    QList<RecordedRequest> m_requests;
    QMap<QString, std::deque<FakeReply>> m_queued;
    QMap<QString, FakeReply> m_standing;
    QSemaphore m_released;
};

} // namespace testsupport
