// The crypto service protocol: the request frames, the response readers and the transport against
// scripted peers that answer well, badly, slowly or not at all.
#include "CryptoOperation.h"
#include "CryptoServiceRequests.h"
#include "CryptoServiceResponses.h"
#include "CryptoServiceTransport.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <thread>

namespace {

// Emits the four bytes of v lowest first. For example, le32(0x80000000) gives 00 00 00 80.
QByteArray le32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b += char((v >> (8 * i)) & 0xFF);
    return b;
}

// Builds a frame: one code byte, the document's size in bytes as le32, then the document. For
// example, frameOf(0x62, "abc") is 62 03 00 00 00 61 62 63, eight bytes in all.
QByteArray frameOf(quint8 code, const QByteArray &xml)
{
    return QByteArray(1, char(code)) + le32(quint32(xml.size())) + xml;
}

// Wraps body in an OperationResponse root with the XML declaration and the given Type, encoded as
// UTF-8. body is pasted in verbatim, not escaped, so rows can hand in raw element markup.
QByteArray response(const QString &type, const QString &body)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<OperationResponse Type=\"") + type +
            QStringLiteral("\">") + body + QStringLiteral("</OperationResponse>"))
        .toUtf8();
}

// Reads a file from the cryptoservice test data folder. An unreadable file gives an empty array,
// which then shows up as a parse failure in the test that uses it.
QByteArray fixture(const QString &name)
{
    QFile f(QStringLiteral(TIMBERDESK_TEST_DATA "/cryptoservice/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A certificate with the given extensions, other parts minimal, inside a sign response.
QByteArray signResponseWithExtensions(const QString &extensions, const QString &keyInfo = QString())
{
    // The subject common name is fixed. Only the Extensions and SubjectPublicKeyInfo contents
    // vary, and a Signature is always present so that the sign reader does not refuse the response
    // for lacking one.
    return response(
        QStringLiteral("sign"),
        QStringLiteral("<Certificate><Subject><CN Oid=\"2.5.4.3\">Тест</CN></Subject><Extensions>") +
            extensions + QStringLiteral("</Extensions><SubjectPublicKeyInfo>") + keyInfo +
            QStringLiteral("</SubjectPublicKeyInfo></Certificate><Signature>c2ln</Signature>"));
}

// All expected times in this file are built in UTC. The unused time fields default to 0.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// One write by the scripted peer: bytes sent delayMs after the previous step.
struct PeerStep
{
    QByteArray bytes;
    // Relative to the previous step, because play adds the delays up.
    int delayMs = 0;
};

// What a scripted peer does once it has the whole request (or, without readRequest, at once and
// without ever reading).
struct PeerScript
{
    // Played in order. With no steps, the only action left is the optional close.
    QList<PeerStep> steps;
    bool close = true; // after the last step
    // When true, the peer waits for the whole request frame before starting the steps. When false,
    // it starts them on connecting and never reads.
    bool readRequest = true;
};

// A crypto service that follows a script: real TCP on 127.0.0.1, on a thread of its own so the
// client's blocking calls can be made from the test's thread. It records the request it got.
class ScriptedPeer
{
public:
    // The server is created inside run, so it lives on m_thread and all socket events are handled
    // there. Listening on port 0 lets the system pick a free port, which port() then reports.
    ScriptedPeer()
    {
        m_thread.start();
        run([this] {
            m_server = new QTcpServer;
            m_server->listen(QHostAddress::LocalHost, 0);
            // Using m_server as the context object makes onConnection run on the peer's thread.
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] { onConnection(); });
        });
    }
    // The server is deleted on the thread it lives on, before that thread stops. The sockets it
    // handed out are its children and go with it, and their destroyed signal frees each receive
    // buffer.
    ~ScriptedPeer()
    {
        run([this] { delete m_server; });
        m_thread.quit();
        m_thread.wait();
    }

    // Read from the test thread without the lock. The server is assigned once, inside the
    // constructor's blocking run, before any test can call this.
    quint16 port() const { return m_server->serverPort(); }
    // Replaces the script used for the next connection and clears the recorded request. After
    // this, request() is empty until a complete request arrives.
    void setScript(const PeerScript &script)
    {
        QMutexLocker lock(&m_mutex);
        m_script = script;
        m_request.clear();
    }
    // One step with no delay, then a close, sent only after the whole request has been read.
    void answer(const QByteArray &bytes) { setScript({{{bytes, 0}}, true, true}); }
    QByteArray request() const
    {
        QMutexLocker lock(&m_mutex);
        return m_request;
    }

private:
    // Runs f on m_thread and blocks until it has finished. The throwaway context object is moved
    // to that thread so the queued call executes there. A blocking queued call made from m_thread
    // itself would deadlock.
    void run(const std::function<void()> &f)
    {
        QObject context;
        context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(&context, f, Qt::BlockingQueuedConnection);
    }

    // Takes every pending connection, not just one, since several can queue up before this slot
    // runs.
    void onConnection()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            // The script is copied at accept time, under the lock. A later setScript does not
            // change a connection already in progress.
            PeerScript script;
            {
                QMutexLocker lock(&m_mutex);
                script = m_script;
            }
            if (!script.readRequest) {
                socket->setReadBufferSize(1024); // the kernel's buffers fill up and the sender stalls
                // Starts the steps at once, without waiting for any request bytes.
                play(socket, script);
                continue;
            }
            // Each connection gets its own buffer on the heap. The lambda below holds only the
            // pointer, and the destroyed connection frees it.
            auto *received = new QByteArray;
            QObject::connect(socket, &QObject::destroyed, [received] { delete received; });
            // The script is captured by value, so this connection keeps the script it was accepted
            // with.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received, script] {
                *received += socket->readAll();
                // The code byte and the four length bytes are not all here yet.
                if (received->size() < 5)
                    return;
                // Reads bytes 1 to 4 lowest first, the inverse of le32.
                const quint32 length =
                    quint32(quint8(received->at(1))) | quint32(quint8(received->at(2))) << 8 |
                    quint32(quint8(received->at(3))) << 16 | quint32(quint8(received->at(4))) << 24;
                // Waits for the header plus the whole document. For example, a length of 3 needs
                // at least 8 bytes. Any extra bytes stay in what gets recorded.
                if (quint32(received->size()) < length + 5)
                    return;
                {
                    QMutexLocker lock(&m_mutex);
                    // Stored under the lock, because the test thread reads it through request().
                    m_request = *received;
                }
                // Emptied so that a second request on the same connection is gathered from
                // scratch.
                received->clear();
                play(socket, script);
            });
        }
    }

    // Schedules every step at the running sum of the delays, so delays of 100, 100 and 100 fire at
    // 100, 200 and 300 ms. The socket is the timers' context, so pending steps are dropped if the
    // socket goes away.
    static void play(QTcpSocket *socket, const PeerScript &script)
    {
        int at = 0;
        for (const PeerStep &step : script.steps) {
            at += step.delayMs;
            QTimer::singleShot(at, socket, [socket, bytes = step.bytes] {
                socket->write(bytes);
                // Pushes the bytes to the connection at once instead of leaving them buffered.
                socket->flush();
            });
        }
        // The close is scheduled for the same moment as the last step. With no steps at all it is
        // due at 0 ms, which gives the "closes at once" case.
        if (script.close)
            QTimer::singleShot(at, socket, [socket] { socket->disconnectFromHost(); });
    }

    QThread m_thread;
    QTcpServer *m_server = nullptr;
    // Guards m_script and m_request, which the test thread and the peer thread both touch. It is
    // mutable so that the const request() can lock it.
    mutable QMutex m_mutex;
    PeerScript m_script;
    QByteArray m_request;
};

// The exact document that the signing-certificate list sends, with mask 0x80. The frame test
// builds the same document through its own helper.
const QByteArray listRequestXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<OperationRequest Type=\"privateKeysEnumeration\">"
    "<KeyUsageMask>0x80</KeyUsageMask><Restrictions>valid</Restrictions><ReturnCertType>xml</ReturnCertType>"
    "</OperationRequest>";

// The transport's receive failure text, compared exactly in badPeers.
const QString receiveFailure = QStringLiteral("НЕ удалось получить пакет от CryptoServise");
// The transport's connect failure text, compared exactly in unreachable.
const QString connectFailure = QStringLiteral("Winsock НЕ удалось установить связь с CryptoServise");

} // namespace

using RequestBuild = std::function<void(TRequestsCreatorForCS &)>;
// Registers the types so that QTest data columns can carry a peer script or a request-building
// function.
Q_DECLARE_METATYPE(PeerScript)
Q_DECLARE_METATYPE(RequestBuild)

class TestCryptoService : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedPeer> m_peer;

    // Points an operation at the scripted peer. The third argument is fixed at 5, and the last is
    // the receive time-out passed in.
    TCryptoOperation operation(int receiveTimeout = 5) const
    {
        return TCryptoOperation(QStringLiteral("127.0.0.1"), m_peer->port(), 5, receiveTimeout);
    }

private slots:
    // One peer serves every test. Each test sets its script before the call that connects.
    void initTestCase() { m_peer = std::make_unique<ScriptedPeer>(); }
    void cleanupTestCase() { m_peer.reset(); }

    // Times are formatted without zero padding and end in Z. They are clamped to the range
    // 2000-1-1T0:0:0Z through 2127-12-31T23:59:59Z, and an invalid date gives the lower bound.
    void signingTimeText_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("no leading zeros") << utc(2024, 3, 5, 9, 7, 3) << "2024-3-5T9:7:3Z";
        QTest::newRow("two digits stay") << utc(2024, 12, 31, 23, 59, 58) << "2024-12-31T23:59:58Z";
        // One second before 2000 is clamped up to the first moment of 2000.
        QTest::newRow("before 2000") << utc(1999, 12, 31, 23, 59, 59) << "2000-1-1T0:0:0Z";
        QTest::newRow("first moment of 2000") << utc(2000, 1, 1) << "2000-1-1T0:0:0Z";
        QTest::newRow("last year kept") << utc(2127, 6, 1, 1, 2, 3) << "2127-6-1T1:2:3Z";
        // Any time from 2128 on becomes the last second of 2127. The minutes given here are not
        // kept.
        QTest::newRow("2128 and later") << utc(2130, 6, 1, 12, 30) << "2127-12-31T23:59:59Z";
        QTest::newRow("no date") << QDateTime() << "2000-1-1T0:0:0Z";
        // The caller's wall-clock fields go out as they are, whatever zone they are in.
        QTest::newRow("local time, not converted")
            << QDateTime(QDate(2024, 7, 1), QTime(10, 0), Qt::OffsetFromUTC, 3 * 3600) << "2024-7-1T10:0:0Z";
    }

    void signingTimeText()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(TTimeManager::FormattedTimeForCS(time), text);
    }

    // The format chooses year first or day first. Fields may be one digit, and the time part is
    // optional. Empty text reads as a null date and still counts as read. Text that does not parse
    // gives a null date and ok false.
    void responseDateTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QDateTime>("value");
        QTest::newRow("validity") << "2024-03-05T09:07:03Z"
                                  << "yyyy-mm-dd" << true << utc(2024, 3, 5, 9, 7, 3);
        QTest::newRow("short fields") << "2024-3-5T9:7:3Z"
                                      << "yyyy-mm-dd" << true << utc(2024, 3, 5, 9, 7, 3);
        QTest::newRow("date only") << "2025-12-31"
                                   << "yyyy-mm-dd" << true << utc(2025, 12, 31);
        QTest::newRow("day first") << "05-03-2024"
                                   << "dd-mm-yyyy" << true << utc(2024, 3, 5);
        QTest::newRow("empty is no date") << ""
                                          << "yyyy-mm-dd" << true << QDateTime();
        QTest::newRow("no month 13") << "2024-13-01"
                                     << "yyyy-mm-dd" << false << QDateTime();
        // A day-first text read with the year-first format fails instead of being read with the
        // fields swapped.
        QTest::newRow("day first read year first") << "05-03-2024"
                                                   << "yyyy-mm-dd" << false << QDateTime();
        QTest::newRow("words") << "вчера"
                               << "yyyy-mm-dd" << false << QDateTime();
    }

    void responseDateTime()
    {
        QFETCH(QString, text);
        QFETCH(QString, format);
        QFETCH(bool, ok);
        QFETCH(QDateTime, value);
        // read starts as the opposite of the expected value, so the call must actually set it for
        // the check to pass.
        bool read = !ok;
        QCOMPARE(TTimeManager::ConvertDateTimeStringToTDateTime(text, format, &read), value);
        QCOMPARE(read, ok);
    }

    // Encoding empty input fails with a read error. 100 bytes encode to 136 characters on a single
    // line, so the encoder never wraps. Decoding skips the CRLF inside the input, while a '*'
    // makes it fail with an error text.
    void base64()
    {
        QString text;
        QString error;
        QVERIFY(!TBase64Converter::EncodeMemoryStreamToBase64({}, text, error));
        QCOMPARE(error, QStringLiteral("Ошибка при считывании потока"));
        QVERIFY(TBase64Converter::EncodeMemoryStreamToBase64(QByteArray(100, 'x'), text, error));
        QVERIFY(!text.contains(QLatin1Char('\n')));
        QVERIFY(!TBase64Converter::EncodeFileToBase64(QStringLiteral("/no/such/file.bin"), text, error));
        QCOMPARE(error, QStringLiteral("Файл /no/such/file.bin не найден"));

        QByteArray bytes;
        QVERIFY(TBase64Converter::DecodeMemoryStreamFromBase64("aGVs\r\nbG8=", bytes, error));
        QCOMPARE(bytes, QByteArray("hello"));
        QVERIFY(!TBase64Converter::DecodeMemoryStreamFromBase64("a*b=", bytes, error));
        QVERIFY(error.startsWith(QStringLiteral("Тип ошибки ")));
    }

    // The frame and document of every request, byte for byte.
    void requestFrames_data()
    {
        // Each build function calls one request method on a fresh creator. The frame column holds
        // the exact bytes expected.
        QTest::addColumn<RequestBuild>("build");
        QTest::addColumn<QByteArray>("frame");
        // Every request document begins with this declaration and a newline.
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
        // The three list requests differ only in KeyUsageMask, and all of them go out with code
        // 0x61.
        auto list = [&](const char *mask) {
            return frameOf(0x61, head + "<OperationRequest Type=\"privateKeysEnumeration\"><KeyUsageMask>" +
                                     mask +
                                     "</KeyUsageMask><Restrictions>valid</Restrictions><ReturnCertType>xml"
                                     "</ReturnCertType></OperationRequest>");
        };
        using Build = RequestBuild;
        QTest::newRow("signing certificates")
            << Build([](TRequestsCreatorForCS &r) { r.CreateBufForSignCertificateList(); }) << list("0x80");
        QTest::newRow("all certificates")
            << Build([](TRequestsCreatorForCS &r) { r.CreateBufForAllCertificateList(); }) << list("0xFF");
        QTest::newRow("encryption certificates")
            << Build([](TRequestsCreatorForCS &r) { r.CreateBufForCryptCertificateList(); }) << list("0x08");
        // In the password, < and & are escaped and > is left as it is. The signing time follows
        // the same format as FormattedTimeForCS, and the content is passed through as the Base64
        // it already is.
        QTest::newRow("sign, password escaped")
            << Build([](TRequestsCreatorForCS &r) {
                   r.CreateBufForSignString(QStringLiteral("A1B2"), QStringLiteral("пароль<&>"),
                                            utc(2024, 3, 5, 9, 7, 3), QStringLiteral("aGVsbG8="));
               })
            << frameOf(0x62, head + "<OperationRequest Type=\"sign\"><CertificateId>A1B2</CertificateId>" +
                                 QStringLiteral("<Password>пароль&lt;&amp;></Password>").toUtf8() +
                                 "<SigningTime>2024-3-5T9:7:3Z</SigningTime><Content>aGVsbG8=</Content>"
                                 "<ReturnCertType>xml</ReturnCertType></OperationRequest>");
        QTest::newRow("verify")
            << Build([](TRequestsCreatorForCS &r) {
                   r.CreateBufForVerifySignature(QStringLiteral("aGVsbG8="), QStringLiteral("c2ln"));
               })
            << frameOf(0x63, head + "<OperationRequest Type=\"verify\"><Content>aGVsbG8=</Content>"
                                    "<Signature>c2ln</Signature><ReturnCertType>xml</ReturnCertType>"
                                    "</OperationRequest>");
        // 1990 is clamped to 2000-1-1T0:0:0Z, as in signingTimeText. Envelop and IAP requests
        // carry an Encoding attribute and no ReturnCertType.
        QTest::newRow("envelop subscriber")
            << Build([](TRequestsCreatorForCS &r) {
                   r.CreateBufForEnvelopSubscriberString(QStringLiteral("A1"), QStringLiteral("1234"),
                                                         utc(1990, 1, 1), QStringLiteral("ZGF0YQ=="));
               })
            << frameOf(0x64,
                       head + "<OperationRequest Type=\"envelopSubscriber\"><CertificateId>A1</CertificateId>"
                              "<Password>1234</Password><SigningTime>2000-1-1T0:0:0Z</SigningTime>"
                              "<Subscriber Encoding=\"Base64\">ZGF0YQ==</Subscriber></OperationRequest>");
        QTest::newRow("create IAP")
            << Build([](TRequestsCreatorForCS &r) {
                   r.CreateBufForCreateIapString(QStringLiteral("c29hcA=="));
               })
            << frameOf(0x65, head + "<OperationRequest Type=\"createIAP\"><SOAP Encoding=\"Base64\">c29hcA=="
                                    "</SOAP></OperationRequest>");
    }

    // BufferForPackage is the whole frame and SizeBufferForPackage is its byte count. BufferForXml
    // is the document alone, without the five header bytes.
    void requestFrames()
    {
        QFETCH(RequestBuild, build);
        QFETCH(QByteArray, frame);
        TRequestsCreatorForCS request;
        build(request);
        QCOMPARE(request.BufferForPackage(), frame);
        QCOMPARE(request.SizeBufferForPackage(), frame.size());
        QCOMPARE(request.BufferForXml(), frame.mid(5));
    }

    // The reader is asked for code 0x62. It also accepts the error code 0x60. It stays Incomplete
    // until 5 + length bytes are present, and it returns Bad as soon as the code is wrong or the
    // length is 0 or above MaxDocumentSize.
    void frameReader_data()
    {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("document");
        using S = CryptoServiceFrame::FrameState;
        QTest::newRow("nothing yet") << QByteArray() << int(S::Incomplete) << QByteArray();
        QTest::newRow("code only") << QByteArray("\x62") << int(S::Incomplete) << QByteArray();
        QTest::newRow("part of the length")
            << QByteArray("\x60\x03\x00", 3) << int(S::Incomplete) << QByteArray();
        QTest::newRow("part of the document") << QByteArray("\x62\x03\x00\x00\x00"
                                                            "ab",
                                                            7)
                                              << int(S::Incomplete) << QByteArray();
        QTest::newRow("whole") << frameOf(0x62, "abc") << int(S::Complete) << QByteArray("abc");
        // Bytes after the announced document are ignored, and only the document itself is
        // returned.
        QTest::newRow("error code, extra bytes ignored")
            << frameOf(0x60, "abc") + "def" << int(S::Complete) << QByteArray("abc");
        // 0x61 is a valid code elsewhere, but it is Bad when a 0x62 answer is expected.
        QTest::newRow("another operation's code") << QByteArray("\x61") << int(S::Bad) << QByteArray();
        QTest::newRow("foreign byte") << QByteArray("H") << int(S::Bad) << QByteArray();
        QTest::newRow("length 0") << QByteArray("\x62\0\0\0\0", 5) << int(S::Bad) << QByteArray();
        QTest::newRow("length 2^31") << QByteArray(1, '\x62') + le32(0x80000000u) << int(S::Bad)
                                     << QByteArray();
        QTest::newRow("length 2^32-1")
            << QByteArray(1, '\x62') + le32(0xFFFFFFFFu) << int(S::Bad) << QByteArray();
        // A length of exactly MaxDocumentSize passes the header check and waits for data, so the
        // limit is inclusive.
        QTest::newRow("largest length accepted")
            << QByteArray(1, '\x62') + le32(CryptoServiceFrame::MaxDocumentSize) << int(S::Incomplete)
            << QByteArray();
    }

    // The document is written only when the frame is Complete. In every other state, read stays
    // empty.
    void frameReader()
    {
        QFETCH(QByteArray, received);
        QFETCH(int, state);
        QFETCH(QByteArray, document);
        QByteArray read;
        QCOMPARE(int(CryptoServiceFrame::ReadResponseFrame(received, 0x62, &read)), state);
        QCOMPARE(read, document);
    }

    // Reads every field of one full sign response from the fixture file. The trailing comments
    // note which of several candidate elements the reader picks.
    void certificateDescription()
    {
        QByteArray signature;
        TCertificateInfo c;
        QString error;
        QVERIFY2(TResponseManager::GetSignatureAndCertificateInfoFromXmlBuff(
                     fixture(QStringLiteral("sign-response.xml")), signature, c, error),
                 qPrintable(error));
        QCOMPARE(signature, QByteArray("MIAGCSqGSIb3DQEHAqCAMIACAQEx"));
        QCOMPARE(c.IDCertificate, QStringLiteral("A1B2C3D4"));
        QCOMPARE(c.Keyldentifier, QStringLiteral("A1B2C3D4"));
        QCOMPARE(c.ValidFrom, utc(2024, 3, 5, 9, 7, 3));
        QCOMPARE(c.ValidTo, utc(2027, 3, 5, 9, 7, 3));
        QCOMPARE(c.SubjectCommonName, QStringLiteral("Иванов Иван Иванович")); // the first match counts
        QCOMPARE(c.SubjectOrganizationName, QStringLiteral("ООО «Лесторг»"));  // "oid" in any case
        QCOMPARE(c.SubjectCountryName, QStringLiteral("BY"));
        QCOMPARE(c.SubjectRegion, QStringLiteral("Минская область"));
        QCOMPARE(c.SubjectDistrict, QStringLiteral("Борисовский район"));
        QCOMPARE(c.SubjectCity, QStringLiteral("Борисов"));
        QCOMPARE(c.SubjectStreet, QStringLiteral("ул. Лесная, 1"));
        QCOMPARE(c.SubjectZip, QStringLiteral("222120"));
        QCOMPARE(c.SubjectTitle, QStringLiteral("Директор"));
        QCOMPARE(c.SubjectOrganizationUnit, QStringLiteral("Отдел продаж"));
        QCOMPARE(c.SubjectSurName, QStringLiteral("Иванов"));
        QCOMPARE(c.SubjectSubjectName, QStringLiteral("Иван"));
        QCOMPARE(c.PassportInfo, QStringLiteral("MP1234567"));
        QCOMPARE(c.UNP, QStringLiteral("190000001")); // the empty first OID is passed over
        QCOMPARE(c.PassportSerial, QStringLiteral("AB1234567"));
        QCOMPARE(c.IncorporationForm, QStringLiteral("Юридическое лицо"));
        QCOMPARE(c.SubjectCredentialDocum, QStringLiteral("Доверенность"));
        QCOMPARE(c.SubjectCredentialNum, QStringLiteral("17"));
        QCOMPARE(c.SubjectCredentialDate, utc(2024, 3, 5));
        QCOMPARE(c.SubjectCredentialDateBegin, utc(2024, 4, 1)); // from the procuration group
        QCOMPARE(c.SubjectCredentialDateEnd, utc(2025, 12, 31)); // from the procuration record
        QCOMPARE(c.IssuerCommonName, QStringLiteral("УЦ Лесной биржи"));
        QCOMPARE(c.IssuerOrganizationName, QStringLiteral("ОАО «Лесная биржа»"));
        QCOMPARE(c.IssuerCountryName, QStringLiteral("BY"));
        QCOMPARE(c.IssuerRegion, QStringLiteral("Минск"));
        QCOMPARE(c.IssuerCity, QStringLiteral("Минск"));
        QCOMPARE(c.IssuerStreet, QStringLiteral("пр. Победителей, 7"));
        QCOMPARE(c.IssuerMail, QStringLiteral("ca@example.by"));
        QCOMPARE(c.IssuerKeyldentifier, QStringLiteral("KeyID=FFEE"));
        QCOMPARE(c.KeyUsage, QStringLiteral("  Digital Signature")); // line feeds and tabs go, blanks stay
        QCOMPARE(c.SubjectType, QStringLiteral("Subject Type=End Entity"));
        QCOMPARE(c.ExtendedKeyUsage, QStringLiteral("1.3.6.1.5.5.7.3.2"));
        QVERIFY(c.IsCanBeVisitor);
        QCOMPARE(c.PublicKey, QStringLiteral("0403AB"));
        // The summary is the common name, the organisation in brackets, the validity dates as
        // dd.MM.yyyy, and the issuer's common name.
        QCOMPARE(c.CertSubjectName(),
                 QStringLiteral("Иванов Иван Иванович (ООО «Лесторг») на период с 05.03.2024 по "
                                "05.03.2027 УЦ Лесной биржи"));
    }

    // Each fallback is taken only when what comes before it is empty.
    void certificateFallbacks_data()
    {
        // The fragment placed inside Extensions.
        QTest::addColumn<QString>("extensions");
        // The fragment placed inside SubjectPublicKeyInfo.
        QTest::addColumn<QString>("keyInfo");
        // A key into the map built in certificateFallbacks.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // A null string, so the matching section of the certificate stays empty.
        const QString none;
        QTest::newRow("UNP, fourth OID") << "<F Oid=\"1.2.112.1.2.1.1.1.1.2\">4</F>" << none << "UNP"
                                         << "4";
        // The document order is reversed here, but the OID the reader ranks first still wins.
        QTest::newRow("UNP, first OID wins")
            << "<F Oid=\"1.2.112.1.2.1.1.1.1.2\">4</F><F Oid=\"1.3.6.1.4.1.12156.2.2.18\">1</F>" << none
            << "UNP"
            << "1";
        QTest::newRow("passport serial, second OID")
            << "<F Oid=\"1.2.112.1.2.1.1.1.1.1\">KH1</F>" << none << "PassportSerial"
            << "KH1";
        QTest::newRow("legal form, legal status")
            << "<LegalStatus><PrivatePerson Description=\"Физическое лицо\"/></LegalStatus>" << none
            << "IncorporationForm"
            << "Физическое лицо";
        // ArtificalPerson is preferred over SmallUndertaker even though it comes later in the
        // document.
        QTest::newRow("legal form, artificial person first")
            << "<LegalStatus><SmallUndertaker Description=\"ИП\"/><ArtificalPerson "
               "Description=\"ЮЛ\"/></LegalStatus>"
            << none << "IncorporationForm"
            << "ЮЛ";
        QTest::newRow("legal form, key usage without legal status")
            << "<ExtKeyUsage><SmallUndertaker Description=\"Индивидуальный предприниматель\"/></ExtKeyUsage>"
            << none << "IncorporationForm"
            << "Индивидуальный предприниматель";
        // Even an empty LegalStatus element stops the reader from looking in ExtKeyUsage, so the
        // form stays empty.
        QTest::newRow("legal form, legal status hides key usage")
            << "<LegalStatus/><ExtKeyUsage><PrivatePerson Description=\"ФЛ\"/></ExtKeyUsage>" << none
            << "IncorporationForm"
            << "";
        QTest::newRow("procuration type from the record")
            << "<Procuration><ProcurationType>Устав</ProcurationType></Procuration>" << none
            << "SubjectCredentialDocum"
            << "Устав";
        // When both exist, the value from the contact-Procuration group wins over the one in the
        // Procuration record.
        QTest::newRow("procuration number from the group")
            << "<contact-Procuration><F Oid=\"1.3.6.1.4.1.12156.2.2.2.2\">5</F></contact-Procuration>"
               "<Procuration><ProcurationNumber>6</ProcurationNumber></Procuration>"
            << none << "SubjectCredentialNum"
            << "5";
        QTest::newRow("procuration date from the record, year first")
            << "<Procuration><ProcurationIssueDate>2023-11-20</ProcurationIssueDate></Procuration>" << none
            << "SubjectCredentialDate"
            << "2023-11-20";
        QTest::newRow("privileges start from the record")
            << "<Procuration><PrivilegesStartTime>2024-01-02</PrivilegesStartTime></Procuration>" << none
            << "SubjectCredentialDateBegin"
            << "2024-01-02";
        // An empty XELVO-TradePermissions element makes IsCanBeVisitor false.
        QTest::newRow("no visitor permission") << "<XELVO-TradePermissions/>" << none << "IsCanBeVisitor"
                                               << "false";
        // When both are present, PublicKey is taken before SignPublicKey.
        QTest::newRow("public key first")
            << none << "<PublicKey>AA</PublicKey><SignPublicKey>BB</SignPublicKey>"
            << "PublicKey"
            << "AA";
    }

    void certificateFallbacks()
    {
        QFETCH(QString, extensions);
        QFETCH(QString, keyInfo);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QByteArray signature;
        TCertificateInfo c;
        QString error;
        QVERIFY2(TResponseManager::GetSignatureAndCertificateInfoFromXmlBuff(
                     signResponseWithExtensions(extensions, keyInfo), signature, c, error),
                 qPrintable(error));
        // Turns every checked field into text so that one string column can compare them all.
        // Dates become yyyy-MM-dd, or an empty string when invalid, and the flag becomes "true" or
        // "false".
        const QMap<QString, QString> fields = {
            {"UNP", c.UNP},
            {"PassportSerial", c.PassportSerial},
            {"IncorporationForm", c.IncorporationForm},
            {"SubjectCredentialDocum", c.SubjectCredentialDocum},
            {"SubjectCredentialNum", c.SubjectCredentialNum},
            {"SubjectCredentialDate", c.SubjectCredentialDate.toString(QStringLiteral("yyyy-MM-dd"))},
            {"SubjectCredentialDateBegin",
             c.SubjectCredentialDateBegin.toString(QStringLiteral("yyyy-MM-dd"))},
            {"IsCanBeVisitor", c.IsCanBeVisitor ? "true" : "false"},
            {"PublicKey", c.PublicKey}};
        // Stops a misspelled field name in the data from passing as an empty value.
        QVERIFY(fields.contains(field));
        QCOMPARE(fields.value(field), value);
    }

    // The reader goes through the Certificate children that are actually present and stops at
    // ValidAmount. Fewer than announced reads what is there, and more reads only ValidAmount.
    // Other children are skipped, and the list element may have any name.
    void certificateList_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("names");
        const QString one =
            QStringLiteral("<Certificate><Subject><CN Oid=\"2.5.4.3\">%1</CN></Subject></Certificate>");
        QTest::newRow("fewer than announced")
            << response("privateKeysEnumeration",
                        "<Certificates ValidAmount=\"3\">" + one.arg("А") + one.arg("Б") + "</Certificates>")
            << QStringList{"А", "Б"};
        QTest::newRow("more than announced")
            << response("privateKeysEnumeration",
                        "<Certificates ValidAmount=\"1\">" + one.arg("А") + one.arg("Б") + "</Certificates>")
            << QStringList{"А"};
        QTest::newRow("other children skipped, list named anyhow")
            << response("privateKeysEnumeration", "<List ValidAmount=\"2\"><Note/>" + one.arg("А") +
                                                      "<Note/>" + one.arg("Б") + "</List>")
            << QStringList{"А", "Б"};
        QTest::newRow("none") << response("privateKeysEnumeration", "<Certificates ValidAmount=\"0\"/>")
                              << QStringList();
    }

    // The comparison uses subject common names, in document order.
    void certificateList()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, names);
        TArrayCertificateInfo list;
        QString error;
        QVERIFY2(TResponseManager::XmlBufWithCertificatesToCertificateList(xml, list, error),
                 qPrintable(error));
        QStringList read;
        for (const TCertificateInfo &c : list)
            read << c.SubjectCommonName;
        QCOMPARE(read, names);
    }

    // Every reader's refusals, with the text each gives.
    void responseRefusals_data()
    {
        // Chooses which response reader is called in responseRefusals.
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("error");
        const QByteArray cert = "<Certificate/>";
        // Without the XML declaration, the root is not found. The expected text ends in ": " with
        // nothing after it.
        QTest::newRow("no declaration, so no root") << "list" << QByteArray("<OperationResponse Type=\"x\"/>")
                                                    << "НЕ удалось получить корневой элемент из xml: ";
        QTest::newRow("another root")
            << "sign" << QByteArray("<?xml version=\"1.0\"?><Response Type=\"sign\"/>")
            << "НЕ удалось найти тэг: OperationResponse";
        QTest::newRow("no type") << "verify" << QByteArray("<?xml version=\"1.0\"?><OperationResponse/>")
                                 << "НЕ удалось определить тип ответа от CryptoService";
        // An errorReport response makes any reader fail, with the Error child's text as the
        // message.
        QTest::newRow("error report")
            << "soap" << response("errorReport", "<Error>Неверный пароль</Error>") << "Неверный пароль";
        // Leading and trailing whitespace of the error text is trimmed.
        QTest::newRow("error report, text trimmed")
            << "iap" << response("errorReport", "<Error>\n\tЗанято\n</Error>") << "Занято";
        // A missing Error child and an empty one give the same fixed text.
        QTest::newRow("error report without a child")
            << "list" << response("errorReport", "") << "НЕ удалось прочесть ошибку от CryptoService";
        QTest::newRow("error report with an empty child")
            << "sign" << response("errorReport", "<Error/>") << "НЕ удалось прочесть ошибку от CryptoService";
        QTest::newRow("list, no certificates element")
            << "list" << response("privateKeysEnumeration", "") << "НЕ удалось найти тэг: Certificates";
        QTest::newRow("list, no amount") << "list" << response("privateKeysEnumeration", "<Certificates/>")
                                         << "НЕ удалось найти aтрибут: ValidAmountв тэге: Certificates";
        // The text is the reader's prefix followed by the quoted value that is not a number.
        QTest::newRow("list, amount not a number")
            << "list" << response("privateKeysEnumeration", "<Certificates ValidAmount=\"два\"/>")
            << "Ошибка при получении списка сертификатов из xml-буфера. \"два\" не является целым числом";
        // One unreadable date inside any certificate makes the whole list fail.
        QTest::newRow("list, a bad date")
            << "list"
            << response("privateKeysEnumeration",
                        "<Certificates ValidAmount=\"1\"><Certificate><CertificateValidity>"
                        "<NotBefore>когда-то</NotBefore></CertificateValidity></Certificate>"
                        "</Certificates>")
            << "Ошибка при заполнении списка сертификатов";
        QTest::newRow("sign, no certificate") << "sign" << response("sign", "<Signature>c2ln</Signature>")
                                              << "НЕ удалось найти тэг: Certificate";
        // A missing Signature and an empty one give the same text, which ends in a blank.
        QTest::newRow("sign, no signature")
            << "sign" << response("sign", cert) << "НЕ удалось извлечь подпись из ответа CryptoService ";
        QTest::newRow("sign, empty signature") << "sign" << response("sign", cert + "<Signature/>")
                                               << "НЕ удалось извлечь подпись из ответа CryptoService ";
        QTest::newRow("sign, bad date in the certificate")
            << "sign"
            << response("sign", "<Certificate><Extensions><F Oid=\"1.3.6.1.4.1.12156.2.2.2.3\">2024-31-31</F>"
                                "</Extensions></Certificate><Signature>c2ln</Signature>")
            << "Ошибка при получении подписи и информации о сертификате из xml-буфера";
        // Verify needs both CertificateValid and SignatureValid. This row has only the signature
        // verdict, and the next row has only the certificate verdict.
        QTest::newRow("verify, no certificate validity")
            << "verify" << response("verify", cert + "<SignatureValid>yes</SignatureValid>")
            << "НЕ удалось извлечь валидность сертификата из ответа CryptoService ";
        QTest::newRow("verify, no signature validity")
            << "verify" << response("verify", cert + "<CertificateValid>yes</CertificateValid>")
            << "НЕ удалось извлечь валидность подписи из ответа CryptoService ";
        // An unreadable SigningTime fails the whole verify response.
        QTest::newRow("verify, bad signing time")
            << "verify"
            << response("verify",
                        cert + "<CertificateValid>yes</CertificateValid><SignatureValid>yes</SignatureValid>"
                               "<SigningTime>позавчера</SigningTime>")
            << "Ошибка при получении подписи и информации о сертификате из xml-буфера";
        // The Encoding attribute must be exactly "Base64", in that case. A SOAP element with no
        // attribute, and a missing SOAP element, give the same text as a wrong encoding.
        QTest::newRow("soap, no encoding") << "soap" << response("envelopSubscriber", "<SOAP>c29hcA==</SOAP>")
                                           << "НЕизвестная кодировка контента";
        QTest::newRow("soap, other encoding")
            << "soap" << response("envelopSubscriber", "<SOAP Encoding=\"base64\">x</SOAP>")
            << "НЕизвестная кодировка контента";
        QTest::newRow("soap, missing")
            << "soap" << response("envelopSubscriber", "") << "НЕизвестная кодировка контента";
        QTest::newRow("soap, empty") << "soap" << response("envelopSubscriber", "<SOAP Encoding=\"Base64\"/>")
                                     << "НЕ удалось извлечь soap из ответа CryptoService ";
        QTest::newRow("iap, empty") << "iap"
                                    << response("createIAP",
                                                "<IAP Encoding=\"Base64\"/><PublicKey>AA</PublicKey>")
                                    << "НЕ удалось извлечь iap из ответа CryptoService ";
        // An IAP with neither a public key nor an encryption key is refused.
        QTest::newRow("iap, no keys") << "iap" << response("createIAP", "<IAP Encoding=\"Base64\">aWFw</IAP>")
                                      << "НЕ удалось извлечь SignPublicKey из ответа CryptoService ";
        // Input that is not XML gets each reader's own generic failure text.
        QTest::newRow("sign, not XML") << "sign" << QByteArray("\x01\x02 binary")
                                       << "Ошибка при получении подписи и информации о сертификате из "
                                          "xml-буфера";
        QTest::newRow("soap, not XML")
            << "soap" << QByteArray("<unclosed>") << "Ошибка при получении Soap из xml-буфера";
        QTest::newRow("iap, not XML") << "iap" << QByteArray("") << "Ошибка при получении Iap из xml-буфера";
    }

    // Dispatches on the reader column and checks only the failure flag and the text. For list and
    // sign, it also checks what happens to the output on failure.
    void responseRefusals()
    {
        QFETCH(QString, reader);
        QFETCH(QByteArray, xml);
        QFETCH(QString, error);
        QString text;
        bool ok = true;
        TCertificateInfo certificate;
        if (reader == QLatin1String("list")) {
            // Starts with one entry, so that the check below proves the reader empties the list on
            // failure.
            TArrayCertificateInfo list{TCertificateInfo()};
            ok = TResponseManager::XmlBufWithCertificatesToCertificateList(xml, list, text);
            QVERIFY(list.isEmpty());
        } else if (reader == QLatin1String("sign")) {
            // A sentinel value, so the check below proves a failed read leaves the signature as it
            // was.
            QByteArray signature = "untouched";
            ok = TResponseManager::GetSignatureAndCertificateInfoFromXmlBuff(xml, signature, certificate,
                                                                             text);
            QCOMPARE(signature, QByteArray("untouched"));
        } else if (reader == QLatin1String("verify")) {
            TVerifyInfo verdict;
            ok =
                TResponseManager::GetVerifyInfoAndCertificateInfoFromXmlBuff(xml, verdict, certificate, text);
        } else if (reader == QLatin1String("soap")) {
            QString soap;
            ok = TResponseManager::GetSoapFromXmlBuff(xml, soap, text);
        } else {
            QString iap, signKey, crptKey;
            ok = TResponseManager::GetIapFromXmlBuff(xml, iap, signKey, crptKey, text);
        }
        QVERIFY(!ok);
        QCOMPARE(text, error);
    }

    // The prefix is 56 characters. A size above 58 therefore needs at least three characters of
    // the parser's own message after it.
    void listNotXml()
    {
        TArrayCertificateInfo list;
        QString error;
        QVERIFY(!TResponseManager::XmlBufWithCertificatesToCertificateList("no xml at all", list, error));
        // The reader's own words follow the prefix.
        QVERIFY2(
            error.startsWith(QStringLiteral("Ошибка при получении списка сертификатов из xml-буфера. ")) &&
                error.size() > 58,
            qPrintable(error));
    }

    // Only "no" counts as invalid, and any other text is valid. A description is returned only for
    // the part that is invalid; it is empty for a valid part even though the document always
    // carries it.
    void verifyVerdict_data()
    {
        QTest::addColumn<QString>("certificateValid");
        QTest::addColumn<QString>("signatureValid");
        QTest::addColumn<bool>("certificateOk");
        QTest::addColumn<bool>("signatureOk");
        QTest::addColumn<QString>("certificateDescription");
        QTest::addColumn<QString>("signatureDescription");
        QTest::newRow("both valid") << "yes"
                                    << "yes" << true << true << ""
                                    << "";
        QTest::newRow("anything but no is valid") << "да"
                                                  << "0" << true << true << ""
                                                  << "";
        QTest::newRow("certificate invalid") << "no"
                                             << "yes" << false << true << "истёк"
                                             << "";
        QTest::newRow("both invalid") << "no"
                                      << "no" << false << false << "истёк"
                                      << "не та";
    }

    void verifyVerdict()
    {
        QFETCH(QString, certificateValid);
        QFETCH(QString, signatureValid);
        QFETCH(bool, certificateOk);
        QFETCH(bool, signatureOk);
        QFETCH(QString, certificateDescription);
        QFETCH(QString, signatureDescription);
        // Both descriptions and a fixed signing time are always in the document. Which
        // descriptions come through depends only on the two verdicts.
        const QByteArray xml = response(
            "verify", "<Certificate><Subject><CN Oid=\"2.5.4.3\">Подписант</CN></Subject></Certificate>"
                      "<CertificateValid>" +
                          certificateValid +
                          "</CertificateValid><CertificateValidDescription>истёк"
                          "</CertificateValidDescription><SignatureValid>" +
                          signatureValid +
                          "</SignatureValid><SignatureValidDescription>не та</SignatureValidDescription>"
                          "<SigningTime>2024-03-05T09:07:03Z</SigningTime>");
        TVerifyInfo verdict;
        TCertificateInfo certificate;
        QString error;
        QVERIFY2(
            TResponseManager::GetVerifyInfoAndCertificateInfoFromXmlBuff(xml, verdict, certificate, error),
            qPrintable(error));
        QCOMPARE(verdict.CertificateValid, certificateOk);
        QCOMPARE(verdict.SignatureValid, signatureOk);
        QCOMPARE(verdict.CertificateValidDescription, certificateDescription);
        QCOMPARE(verdict.SignatureValidDescription, signatureDescription);
        QCOMPARE(verdict.SigningDate, utc(2024, 3, 5, 9, 7, 3));
        QCOMPARE(certificate.SubjectCommonName, QStringLiteral("Подписант"));
    }

    // PublicKey takes the place of the signing key, and then CrptPublicKey is not read at all.
    // With only CrptPublicKey present, the signing key stays empty.
    void iapKeys_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("signKey");
        QTest::addColumn<QString>("crptKey");
        QTest::newRow("public key alone") << "<PublicKey>AA</PublicKey><CrptPublicKey>CC</CrptPublicKey>"
                                          << "AA"
                                          << "";
        QTest::newRow("sign and encryption keys")
            << "<SignPublicKey>BB</SignPublicKey><CrptPublicKey>CC</CrptPublicKey>"
            << "BB"
            << "CC";
        QTest::newRow("encryption key only") << "<CrptPublicKey>CC</CrptPublicKey>"
                                             << ""
                                             << "CC";
    }

    // The IAP text comes back exactly as it appears in the document, still in Base64.
    void iapKeys()
    {
        QFETCH(QString, keys);
        QFETCH(QString, signKey);
        QFETCH(QString, crptKey);
        QString iap, sign, crpt, error;
        QVERIFY2(
            TResponseManager::GetIapFromXmlBuff(
                response("createIAP", "<IAP Encoding=\"Base64\">aWFw</IAP>" + keys), iap, sign, crpt, error),
            qPrintable(error));
        QCOMPARE(iap, QStringLiteral("aWFw"));
        QCOMPARE(sign, signKey);
        QCOMPARE(crpt, crptKey);
    }

    // What the facade sends over the wire and what it makes of a good answer.
    void facadeOverTheWire()
    {
        // The extension value becomes IDCertificate, as checked after the list call.
        const QByteArray cert = "<Certificate><Subject><CN Oid=\"2.5.4.3\">Подписант</CN></Subject>"
                                "<Extensions><F Oid=\"2.5.29.14\">ID1</F></Extensions></Certificate>";
        // One operation object makes all five calls. Since answer() closes the connection after
        // replying, each call must open a new connection.
        TCryptoOperation cs = operation();
        QString error;

        // The script must be set before each call, because the peer copies it when a connection is
        // accepted.
        m_peer->answer(frameOf(0x61, response("privateKeysEnumeration", "<Certificates ValidAmount=\"1\">" +
                                                                            cert + "</Certificates>")));
        TArrayCertificateInfo list;
        QVERIFY2(cs.GetCertificateList(list, error), qPrintable(error));
        // The facade's list request must match listRequestXml byte for byte.
        QCOMPARE(m_peer->request(), frameOf(0x61, listRequestXml));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().IDCertificate, QStringLiteral("ID1"));

        // The newline and tabs around the signature are dropped in the result.
        m_peer->answer(frameOf(0x62, response("sign", cert + "<Signature>\n\tc2lnbmF0dXJl\n</Signature>")));
        QByteArray signature;
        TCertificateInfo signer;
        QVERIFY2(cs.SignStream(QStringLiteral("ID1"), QStringLiteral("1234"), utc(2024, 3, 5, 9, 7, 3),
                               "hello", signature, signer, error),
                 qPrintable(error));
        // The expected frame is built by the request creator from the Base64 of the content the
        // facade was given. The facade must encode the content in Base64 and pass it to the same
        // builder.
        TRequestsCreatorForCS expected;
        expected.CreateBufForSignString(QStringLiteral("ID1"), QStringLiteral("1234"),
                                        utc(2024, 3, 5, 9, 7, 3), QStringLiteral("aGVsbG8="));
        QCOMPARE(m_peer->request(), expected.BufferForPackage());
        // The signature comes back as the trimmed text of the Signature element.
        QCOMPARE(signature, QByteArray("c2lnbmF0dXJl"));
        QCOMPARE(signer.SubjectCommonName, QStringLiteral("Подписант"));

        m_peer->answer(frameOf(0x63, response("verify", cert + "<CertificateValid>yes</CertificateValid>"
                                                               "<SignatureValid>no</SignatureValid>"
                                                               "<SignatureValidDescription>Искажена"
                                                               "</SignatureValidDescription>")));
        TVerifyInfo verdict;
        QVERIFY2(cs.VerifySignature("hello", "c2ln", verdict, signer, error), qPrintable(error));
        expected.CreateBufForVerifySignature(QStringLiteral("aGVsbG8="), QStringLiteral("c2ln"));
        QCOMPARE(m_peer->request(), expected.BufferForPackage());
        QVERIFY(verdict.CertificateValid);
        QVERIFY(!verdict.SignatureValid);
        // A description is returned for the signature, which is invalid, while the certificate is
        // valid.
        QCOMPARE(verdict.SignatureValidDescription, QStringLiteral("Искажена"));

        m_peer->answer(
            frameOf(0x64, response("envelopSubscriber", "<SOAP Encoding=\"Base64\">c29hcA==</SOAP>")));
        QByteArray soap;
        QVERIFY2(cs.EnvelopSubscriberStream(QStringLiteral("ID1"), QStringLiteral("1234"), utc(2024, 3, 5),
                                            "data", soap, error),
                 qPrintable(error));
        expected.CreateBufForEnvelopSubscriberString(QStringLiteral("ID1"), QStringLiteral("1234"),
                                                     utc(2024, 3, 5), QStringLiteral("ZGF0YQ=="));
        QCOMPARE(m_peer->request(), expected.BufferForPackage());
        // The facade decodes the SOAP from Base64 into bytes, unlike the bare response reader.
        QCOMPARE(soap, QByteArray("soap"));

        m_peer->answer(frameOf(0x65, response("createIAP", "<IAP Encoding=\"Base64\">aWFw</IAP>"
                                                           "<SignPublicKey>BB</SignPublicKey>"
                                                           "<CrptPublicKey>CC</CrptPublicKey>")));
        QByteArray iap;
        QString signKey, crptKey;
        QVERIFY2(cs.CreateIAPFromStream("soap", iap, signKey, crptKey, error), qPrintable(error));
        expected.CreateBufForCreateIapString(QStringLiteral("c29hcA=="));
        QCOMPARE(m_peer->request(), expected.BufferForPackage());
        // The IAP is also decoded from Base64 by the facade, while the two keys are returned as
        // text.
        QCOMPARE(iap, QByteArray("iap"));
        QCOMPARE(signKey, QStringLiteral("BB"));
        QCOMPARE(crptKey, QStringLiteral("CC"));
    }

    // Each failure must leave its own text in error.
    void facadeFailures()
    {
        TCryptoOperation cs = operation();
        QString error;
        QByteArray signature;
        TCertificateInfo signer;

        // The service's error report comes with the grave accent code.
        m_peer->answer(frameOf(0x60, response("errorReport", "<Error>Неверный пароль</Error>")));
        // The password, time and content in this call make no difference, since the peer answers
        // with an error report whatever the request.
        QVERIFY(!cs.SignStream(QStringLiteral("ID1"), QStringLiteral("0"), utc(2024, 1, 1), "x", signature,
                               signer, error));
        QCOMPARE(error, QStringLiteral("Неверный пароль"));

        // Nothing goes out for what cannot be signed.
        m_peer->setScript({});
        // Empty content fails with the same read error as the Base64 encoder, before any
        // connection is made.
        QVERIFY(!cs.SignStream(QStringLiteral("ID1"), QStringLiteral("0"), utc(2024, 1, 1), {}, signature,
                               signer, error));
        QCOMPARE(error, QStringLiteral("Ошибка при считывании потока"));
        QVERIFY(!cs.SignFile(QStringLiteral("ID1"), QStringLiteral("0"), utc(2024, 1, 1),
                             QStringLiteral("/no/such/file"), signature, signer, error));
        QCOMPARE(error, QStringLiteral("Файл /no/such/file не найден"));
        QVERIFY(m_peer->request().isEmpty());

        // The envelope is well-formed but its SOAP text is not valid Base64. The failure text then
        // comes from the Base64 decoder.
        m_peer->answer(
            frameOf(0x64, response("envelopSubscriber", "<SOAP Encoding=\"Base64\">не base64</SOAP>")));
        QByteArray soap;
        QVERIFY(!cs.EnvelopSubscriberStream(QStringLiteral("ID1"), QStringLiteral("0"), utc(2024, 1, 1), "x",
                                            soap, error));
        QVERIFY2(error.startsWith(QStringLiteral("Тип ошибки ")), qPrintable(error));

        // The entry function reports the same as the facade.
        m_peer->answer(frameOf(0x61, "not xml"));
        // The free entry function takes host, port and two time-outs itself, and builds its own
        // connection.
        TArrayCertificateInfo list;
        QVERIFY(!GetCertificateListFromCS(list, error, QStringLiteral("127.0.0.1"), m_peer->port(), 5, 5));
        QVERIFY2(error.startsWith(QStringLiteral("Ошибка при получении списка сертификатов из xml-буфера. ")),
                 qPrintable(error));
    }

    // The file holds the UTF-8 bytes of the literal. The expected frame encodes those same bytes,
    // so the facade must send the file's raw bytes in Base64 without any text conversion.
    void fileOperations()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("subscriber.txt"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("CN=Абонент");
        f.close();
        TCryptoOperation cs = operation();
        QString error;
        m_peer->answer(
            frameOf(0x64, response("envelopSubscriber", "<SOAP Encoding=\"Base64\">c29hcA==</SOAP>")));
        QByteArray soap;
        QVERIFY2(cs.EnvelopSubscriberFile(QStringLiteral("ID1"), QStringLiteral("1"), utc(2024, 1, 1), file,
                                          soap, error),
                 qPrintable(error));
        TRequestsCreatorForCS expected;
        expected.CreateBufForEnvelopSubscriberString(
            QStringLiteral("ID1"), QStringLiteral("1"), utc(2024, 1, 1),
            QString::fromLatin1(QByteArray("CN=Абонент").toBase64()));
        QCOMPARE(m_peer->request(), expected.BufferForPackage());

        m_peer->answer(frameOf(0x65, response("createIAP", "<IAP Encoding=\"Base64\">aWFw</IAP><PublicKey>AA"
                                                           "</PublicKey>")));
        QByteArray iap;
        QString signKey, crptKey;
        QVERIFY2(cs.CreateIAPFromFile(file, iap, signKey, crptKey, error), qPrintable(error));
        QCOMPARE(iap, QByteArray("iap"));
        // A missing file fails before any connection, with a message ending in " не найден".
        QVERIFY(!cs.CreateIAPFromFile(dir.filePath(QStringLiteral("none")), iap, signKey, crptKey, error));
        QVERIFY(error.endsWith(QStringLiteral(" не найден")));
    }

    // Broken, hostile and slow peers: each gives the receive failure, in time and without a crash.
    void badPeers_data()
    {
        // Each row gives the peer's behaviour and the bounds, in milliseconds, within which the
        // failure must arrive.
        QTest::addColumn<PeerScript>("script");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");
        const QByteArray good = frameOf(0x61, "<x/>");
        // One step with no delay, sent after the whole request has been read. The close flag
        // decides whether the peer then hangs up.
        auto once = [](const QByteArray &bytes, bool close) { return PeerScript{{{bytes, 0}}, close, true}; };
        // The receive time-out is 1 s: a failure "at once" must come well before it.
        QTest::newRow("closes at once") << once({}, true) << 0 << 800;
        QTest::newRow("short frame") << once(good.left(3), true) << 0 << 800;
        QTest::newRow("closes mid-document") << once(good.left(7), true) << 0 << 800;
        // The header promises more than arrives and the connection stays open, so the client can
        // only give up at the receive time-out. Hence the window of 900 to 3000 ms.
        QTest::newRow("length above the data, left open") << once(good.left(7), false) << 900 << 3000;
        // A header with a bad length, a bad code or a zero length is rejected as soon as it
        // arrives, without waiting for the time-out.
        QTest::newRow("length 2^31, left open")
            << once(QByteArray(1, '\x61') + le32(0x80000000u) + "<x/>", false) << 0 << 800;
        QTest::newRow("wrong code, left open") << once(frameOf('H', "<x/>"), false) << 0 << 800;
        QTest::newRow("length 0, left open") << once(QByteArray("\x61\0\0\0\0", 5), false) << 0 << 800;
        QTest::newRow("silent") << once({}, false) << 900 << 3000;
        // The answer is due at 1800 ms, so the failure must come between 900 and 1700 ms, before
        // it arrives.
        QTest::newRow("whole answer after the time-out")
            << PeerScript{{{good, 1800}}, true, true} << 900 << 1700;
        // The good frame is 9 bytes, sent one at a time 150 ms apart: 1350 ms in all. Each gap is
        // well under the 1 s time-out, so failing by 1700 ms shows the time-out bounds the whole
        // receive, not each pause.
        PeerScript trickle;
        for (char c : good)
            trickle.steps.append({QByteArray(1, c), 150});
        QTest::newRow("a byte at a time, too slowly in all") << trickle << 900 << 1700;
    }

    void badPeers()
    {
        QFETCH(PeerScript, script);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        m_peer->setScript(script);
        // The last argument is the 1 s receive time-out that the row bounds are built around.
        TWinsockNetworkManager network(QStringLiteral("127.0.0.1"), m_peer->port(), 5, 1);
        QString error;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!network.SendRequstAndReciveResponse(0x61, frameOf(0x61, listRequestXml), error));
        const qint64 took = clock.elapsed();
        QCOMPARE(error, receiveFailure);
        // After a failure, no part of the document is kept.
        QCOMPARE(network.SizeXmlBufferFromCS(), 0);
        QVERIFY2(took >= minMs && took <= maxMs, qPrintable(QString::number(took)));
    }

    // The signing component calls from worker threads that run no event loop.
    void fromThreadWithoutEventLoop()
    {
        m_peer->answer(
            frameOf(0x61, response("privateKeysEnumeration", "<Certificates ValidAmount=\"0\"/>")));
        bool ok = false;
        QString error;
        // A plain standard thread with no Qt event loop. The transport must finish with blocking
        // waits alone. ok and error are read only after join.
        std::thread([&] {
            TArrayCertificateInfo list;
            ok = GetCertificateListFromCS(list, error, QStringLiteral("127.0.0.1"), m_peer->port(), 5, 5);
        }).join();
        QVERIFY2(ok, qPrintable(error));
    }

    void goodPeerSlowly()
    {
        // Pauses within the time-out are no failure.
        PeerScript script;
        const QByteArray good = frameOf(0x61, "<x/>");
        // The frame arrives as 2, 5 and 2 bytes, so the length field is split across two reads.
        // The pauses total 300 ms, well inside the 2 s time-out.
        script.steps = {{good.left(2), 100}, {good.mid(2, 5), 100}, {good.mid(7), 100}};
        m_peer->setScript(script);
        TWinsockNetworkManager network(QStringLiteral("127.0.0.1"), m_peer->port(), 5, 2);
        QString error;
        QVERIFY2(network.SendRequstAndReciveResponse(0x61, frameOf(0x61, listRequestXml), error),
                 qPrintable(error));
        // Only the document is kept, without the five-byte header.
        QCOMPARE(network.XmlBufferFromCS(), QByteArray("<x/>"));
        QCOMPARE(m_peer->request(), frameOf(0x61, listRequestXml));
    }

    void peerThatDoesNotRead()
    {
        // No steps, no close and no reading, so the peer takes nothing beyond what its small read
        // buffer and the kernel's buffers hold.
        m_peer->setScript({{}, false, false});
        TWinsockNetworkManager network(QStringLiteral("127.0.0.1"), m_peer->port(), 1, 1);
        QString error;
        QElapsedTimer clock;
        clock.start();
        // Far more than the kernel's socket buffers take.
        QVERIFY(!network.SendRequstAndReciveResponse(0x62, frameOf(0x62, QByteArray(48 * 1024 * 1024, 'a')),
                                                     error));
        QCOMPARE(error, QStringLiteral("НЕ удалось передать пакет CryptoServise"));
        // A send that can never finish must still fail within 4 s, so the send must be bounded in
        // time as well.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    }

    // Each row must fail to connect with the connect failure text.
    void unreachable_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host name") << "localhost" << 0;
        QTest::newRow("IPv6") << "::1" << 0;
        QTest::newRow("nobody listening") << "127.0.0.1" << 1;
        // 70000 does not fit in a 16-bit port.
        QTest::newRow("port out of range") << "127.0.0.1" << 70000;
    }

    void unreachable()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        if (port == 0)
            port = m_peer->port(); // a peer is there; the address alone is refused
        if (port == 1) {
            QTcpServer probe; // a port just freed, so nobody listens on it
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        TArrayCertificateInfo list;
        QString error;
        // The entry function reports every one of these cases with the same connect failure text.
        QVERIFY(!GetCertificateListFromCS(list, error, host, port, 1, 1));
        QCOMPARE(error, connectFailure);
    }
};

// Runs TestCryptoService with a core application and no GUI. The .moc include is needed for the
// Q_OBJECT class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCryptoService)
#include "tst_cryptoservice.moc"
