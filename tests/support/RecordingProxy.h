#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <initializer_list>
#include <utility>

class QTcpServer;

// An HTTP proxy for tests on 127.0.0.1, on its own thread. It records the request line of every
// request it is asked to carry ("POST http://host:port/path HTTP/1.1", "CONNECT host:port ...")
// and carries it to 127.0.0.1 at the port the request names, whatever the host: a host name the
// client cannot resolve is then only reachable through the proxy.
namespace testsupport {

struct ProxiedRequest
{
    QString line;             // the request line as received
    QByteArray authorization; // its Proxy-Authorization header, if any
};

class RecordingProxy : public QObject
{
    Q_OBJECT
public:
    RecordingProxy();
    ~RecordingProxy() override;

    // "127.0.0.1:<port>"
    QString address() const { return m_address; }
    QList<ProxiedRequest> requests() const;
    // The recorded request lines only.
    QStringList lines() const;

private:
    void onConnection();

    QThread m_thread;
    QTcpServer *m_server = nullptr;
    QString m_address;
    mutable QMutex m_mutex;
    QList<ProxiedRequest> m_requests;
};

// Sets the proxy variables of the environment for the life of the object and restores all of them
// afterwards; the proxy variables it is not given are unset meanwhile, so a proxy set around the
// test run does not leak in. QProcess children inherit the values.
class ProxyEnvironment
{
public:
    explicit ProxyEnvironment(std::initializer_list<std::pair<const char *, QString>> values);
    ~ProxyEnvironment();
    ProxyEnvironment(const ProxyEnvironment &) = delete;
    ProxyEnvironment &operator=(const ProxyEnvironment &) = delete;

private:
    QList<std::pair<QByteArray, std::pair<bool, QByteArray>>> m_saved; // name, (was set, value)
};

} // namespace testsupport
