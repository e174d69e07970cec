#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <utility>

// The failure of a signing operation: its message is the Russian text the user sees.
class ESignatureError : public std::exception
{
public:
    explicit ESignatureError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &Message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};
