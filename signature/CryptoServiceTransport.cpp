/*
 * Sends one request to the crypto service over a new TCP connection and keeps the framed response
 * document. Connecting and writing share one deadline; a second deadline starts after the last
 * byte is written and covers reading until the frame reader reports a whole frame. The host must
 * be a dotted IPv4 address and the port 1..65535, checked before any connection is tried.
 * m_xmlBuffer is cleared on entry, so after a failed call XmlBufferFromCS returns an empty buffer.
 */
#include "CryptoServiceTransport.h"

#include "CryptoServiceRequests.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {

QDeadlineTimer deadlineOf(int timeoutMs)
{
    return timeoutMs > 0 ? QDeadlineTimer(timeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever);
}

int remainingMs(const QDeadlineTimer &deadline)
{
    // 0 would make the socket waits return at once; they take -1 for "no limit".
    return deadline.isForever() ? -1 : int(qMax<qint64>(1, deadline.remainingTime()));
}

// The service is reached by a dotted IPv4 address only, as the system's address parser takes it.
bool dottedIPv4(const QString &host, QHostAddress *address)
{
    static const QRegularExpression dotted(QStringLiteral(R"(^\d{1,3}(\.\d{1,3}){3}$)"));
    return dotted.match(host).hasMatch() && address->setAddress(host) &&
           address->protocol() == QAbstractSocket::IPv4Protocol;
}

} // namespace

TWinsockNetworkManager::TWinsockNetworkManager(const QString &host, int port, int timeoutForSendInSec,
                                               int timeoutForReciveInSec)
    : m_host(host), m_port(port), m_sendTimeoutMs(qMax(0, timeoutForSendInSec) * 1000),
      m_receiveTimeoutMs(qMax(0, timeoutForReciveInSec) * 1000)
{
}

bool TWinsockNetworkManager::SendRequstAndReciveResponse(quint8 bExpectedPackage,
                                                         const QByteArray &bufForSend, QString &AErrorMessage)
{
    m_xmlBuffer.clear();
    QHostAddress address;
    QTcpSocket socket;
    const QDeadlineTimer sendDeadline = deadlineOf(m_sendTimeoutMs);
    if (!dottedIPv4(m_host.trimmed(), &address) || m_port <= 0 || m_port > 65535) {
        AErrorMessage = QStringLiteral("Winsock НЕ удалось установить связь с CryptoServise");
        return false;
    }
    socket.connectToHost(address, quint16(m_port));
    if (!socket.waitForConnected(remainingMs(sendDeadline))) {
        AErrorMessage = QStringLiteral("Winsock НЕ удалось установить связь с CryptoServise");
        return false;
    }

    // A short write count is a failure; the loop below then waits for the socket's buffer to drain
    // within the same send deadline.
    if (socket.write(bufForSend) != bufForSend.size()) {
        AErrorMessage = QStringLiteral("НЕ удалось передать пакет CryptoServise");
        socket.abort();
        return false;
    }
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remainingMs(sendDeadline))) {
            AErrorMessage = QStringLiteral("НЕ удалось передать пакет CryptoServise");
            socket.abort();
            return false;
        }
    }

    const QDeadlineTimer receiveDeadline = deadlineOf(m_receiveTimeoutMs);
    QByteArray received;
    QByteArray document;
    auto state = CryptoServiceFrame::FrameState::Incomplete;
    while (state == CryptoServiceFrame::FrameState::Incomplete) {
        // Bytes already buffered are parsed before the deadline is checked, so a reply that
        // arrived in time is not lost.
        if (socket.bytesAvailable() == 0 &&
            (receiveDeadline.hasExpired() || !socket.waitForReadyRead(remainingMs(receiveDeadline))))
            break;
        // The buffer grows only with bytes that really came, whatever the length field claims.
        received += socket.readAll();
        // Any state other than Incomplete, including a rejected frame, ends the loop.
        state = CryptoServiceFrame::ReadResponseFrame(received, bExpectedPackage, &document);
    }
    socket.abort();
    if (state != CryptoServiceFrame::FrameState::Complete) {
        AErrorMessage = QStringLiteral("НЕ удалось получить пакет от CryptoServise");
        return false;
    }
    m_xmlBuffer = document;
    return true;
}
