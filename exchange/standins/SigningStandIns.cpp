#include "SigningStandIns.h"

#include "CryptoServiceStandIn.h"
#include "IdCardReaderStandIn.h"

#include <QMetaObject>

SigningStandIns::SigningStandIns(const SigningStandInOptions &options)
{
    m_error = m_keys.open(options.keyFolder, options.idCardHolder);
    if (!m_error.isEmpty())
        return;
    m_thread.setObjectName(QStringLiteral("signing-stand-ins"));
    m_thread.start();
    // Capturing by reference is possible because run waits until the lambda has finished.
    run([&] {
        m_crypto = new CryptoServiceStandIn(m_keys);
        m_idCard = new IdCardReaderStandIn(m_keys);
        m_idCard->setError(options.idCardError, options.idCardErrorStatus);
        QString why = m_crypto->listen(options.cryptoPort);
        if (!why.isEmpty()) {
            m_error = QStringLiteral("the crypto service cannot listen on 127.0.0.1:%1: %2")
                          .arg(options.cryptoPort)
                          .arg(why);
        } else if (!(why = m_idCard->listen(options.idCardPort)).isEmpty()) {
            m_error = QStringLiteral("the ID-card reader cannot listen on 127.0.0.1:%1: %2")
                          .arg(options.idCardPort)
                          .arg(why);
        }
        // Ports are read even after a listen failure.
        m_cryptoPort = m_crypto->port();
        m_idCardPort = m_idCard->port();
    });
}

SigningStandIns::~SigningStandIns()
{
    if (!m_thread.isRunning())
        return;
    // The servers are deleted on the thread they belong to, before its event loop is stopped.
    run([this] {
        delete m_crypto;
        delete m_idCard;
    });
    m_thread.quit();
    m_thread.wait();
}

void SigningStandIns::run(const std::function<void()> &f)
{
    QObject context;
    context.moveToThread(&m_thread);
    // The functor runs on the context's thread, and the caller waits. Calling this from m_thread
    // itself would deadlock.
    QMetaObject::invokeMethod(&context, f, Qt::BlockingQueuedConnection);
}

QString SigningStandIns::idCardUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1%2")
        .arg(m_idCardPort)
        .arg(QLatin1String(IdCardReaderStandIn::Path));
}

void SigningStandIns::setIdCardError(int code, int httpStatus)
{
    // Null only when the keys failed to open; the reader stores the values in atomics.
    if (m_idCard)
        m_idCard->setError(code, httpStatus);
}
