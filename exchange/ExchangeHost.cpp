/*
 * Builds, starts and finally deletes an ExchangeServer on a thread of its own. Each step is a
 * lambda queued with a blocking connection to a temporary QObject moved to that thread, so the
 * caller waits for it and the server is worked on there.
 */
#include "ExchangeHost.h"

ExchangeHost::ExchangeHost(const ExchangeOptions &options)
{
    m_thread.setObjectName(QStringLiteral("local-exchange"));
    m_thread.start();
    QObject context;
    context.moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        &context,
        [this, options] {
            m_server = new ExchangeServer(options);
            m_error = m_server->start();
            m_baseUrl = m_server->baseUrl();
        },
        Qt::BlockingQueuedConnection);
}

ExchangeHost::~ExchangeHost()
{
    run([this](ExchangeServer &) {
        delete m_server;
        m_server = nullptr;
    });
    m_thread.quit();
    m_thread.wait();
}

void ExchangeHost::run(const std::function<void(ExchangeServer &)> &f)
{
    QObject context;
    context.moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        &context, [this, &f] { f(*m_server); }, Qt::BlockingQueuedConnection);
}
