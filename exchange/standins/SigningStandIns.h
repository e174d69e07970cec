#pragma once

#include "SigningKeys.h"

#include <QString>
#include <QThread>
#include <functional>

class CryptoServiceStandIn;
class IdCardReaderStandIn;

struct SigningStandInOptions
{
    QString keyFolder;
    quint16 cryptoPort = 49018; // 0: any free port
    quint16 idCardPort = 8084;
    QString idCardHolder = QLatin1String(SigningKeys::DefaultCardHolder); // the card's owner, a login
    int idCardError = 0; // answered instead of signing when not 0
    int idCardErrorStatus = 200;
};

// Both signing stand-ins on a thread of their own, so that a client on the calling thread can make
// its blocking calls to them (the program and the tests alike).
class SigningStandIns
{
public:
    explicit SigningStandIns(const SigningStandInOptions &options);
    ~SigningStandIns();

    bool started() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }

    quint16 cryptoPort() const { return m_cryptoPort; }
    quint16 idCardPort() const { return m_idCardPort; }
    QString idCardUrl() const;
    const SigningKeys &keys() const { return m_keys; }

    void setIdCardError(int code, int httpStatus = 200);

private:
    void run(const std::function<void()> &f); // on the stand-ins' thread, waiting

    QThread m_thread;
    SigningKeys m_keys;
    CryptoServiceStandIn *m_crypto = nullptr;
    IdCardReaderStandIn *m_idCard = nullptr;
    QString m_error;
    quint16 m_cryptoPort = 0;
    quint16 m_idCardPort = 0;
};
