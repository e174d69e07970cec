#include "SoapClient.h"

#include <QNetworkReply>
#include <QTextCodec>

namespace protocol {

namespace {

bool looksLikeXml(const QByteArray &contentType, const QByteArray &body)
{
    if (contentType.isEmpty()) // some servers omit it; let the body decide
        return body.trimmed().startsWith('<');
    return contentType.toLower().contains("xml");
}

QString httpStatusMessage(const HttpResponse &r, const QString &url)
{
    QString text = QStringLiteral("HTTP %1").arg(r.status);
    if (!r.reason.isEmpty())
        text += QLatin1Char(' ') + r.reason;
    return text + QStringLiteral(" (") + url + QLatin1Char(')');
}

// A body in another encoding that only the Content-Type names is turned into UTF-8, which the reader
// assumes without an encoding in the XML declaration.
QByteArray asUtf8(const QByteArray &contentType, const QByteArray &body)
{
    const int at = contentType.toLower().indexOf("charset=");
    if (at < 0)
        return body;
    QByteArray charset = contentType.mid(at + 8);
    if (charset.contains(';'))
        charset.truncate(charset.indexOf(';'));
    charset = charset.trimmed();
    if (charset.startsWith('"'))
        charset = charset.mid(1, charset.indexOf('"', 1) - 1);
    const int declarationEnd = body.indexOf("?>");
    if (body.startsWith("<?xml") && declarationEnd > 0 && body.left(declarationEnd).contains("encoding"))
        return body;
    QTextCodec *codec = QTextCodec::codecForName(charset);
    if (!codec || codec->mibEnum() == 106) // UTF-8 as it is
        return body;
    return codec->toUnicode(body).toUtf8();
}

} // namespace

bool SoapError::isAbandoned() const
{
    return m_networkErrorCode == QNetworkReply::OperationCanceledError;
}

soap::Message SoapClient::call(const QString &operation, const QList<soap::Value> &parts,
                               const QList<soap::HeaderEntry> &headers) const
{
    HttpRequest request;
    request.url = QUrl(m_endpoint);
    request.body = soap::writeRequest(m_ns, operation, parts, headers);
    request.headers = {
        {"Content-Type", "text/xml; charset=\"utf-8\""},
        {"SOAPAction", '"' + (m_ns + QLatin1Char('#') + operation).toUtf8() + '"'},
    };
    request.proxy = m_settings.proxy;
    request.tls = m_settings.tls;
    request.timeoutMs = m_settings.timeoutMs;
    // A server trickling its answer must not hold the call longer than a silent one.
    request.totalTimeoutMs = m_settings.timeoutMs;

    if (!request.url.isValid() || request.url.scheme().isEmpty())
        throw SoapError(QStringLiteral("Неверный адрес сервера \"%1\"").arg(m_endpoint));
    // Error texts reach the status line and boxes: a password written into the address stays out.
    const QString shown = request.url.toString(QUrl::RemoveUserInfo);

    const HttpResponse r = HttpTransport::send(request);
    if (r.networkErrorCode == QNetworkReply::OperationCanceledError)
        throw SoapError(r.networkError, 0, r.networkErrorCode);
    if (r.timedOut) {
        throw SoapError(r.networkError + QStringLiteral(" (") + shown + QLatin1Char(')'), 0,
                        r.networkErrorCode > 0 ? r.networkErrorCode : int(QNetworkReply::TimeoutError));
    }
    if (!r.networkError.isEmpty() && r.status == 0)
        throw SoapError(r.networkError + QStringLiteral(" (") + shown + QLatin1Char(')'), 0,
                        r.networkErrorCode > 0 ? r.networkErrorCode
                                               : int(QNetworkReply::UnknownNetworkError));

    // The status decides before the body is read: an error page is not a SOAP reply.
    const bool xml = looksLikeXml(r.contentType, r.body);
    if (r.status != 200 && !(r.status == 500 && xml))
        throw SoapError(httpStatusMessage(r, shown), r.status);
    if (!xml) {
        // No address in this text: the display would take a server path in it for a connection error.
        throw SoapError::notXml(QStringLiteral("Сервер ответил данными типа \"%1\" вместо text/xml")
                                    .arg(QString::fromLatin1(r.contentType)));
    }

    QString error;
    auto message = soap::readMessage(asUtf8(r.contentType, r.body), &error);
    if (!message) {
        if (r.status != 200)
            throw SoapError(httpStatusMessage(r, shown), r.status);
        throw SoapError(QStringLiteral("Ответ сервера %1 не читается как ответ SOAP: %2").arg(shown, error));
    }
    if (message->fault)
        throw SoapError(message->faultString.isEmpty() ? message->faultCode : message->faultString);
    if (r.status != 200)
        throw SoapError(httpStatusMessage(r, shown), r.status);
    return *message;
}

} // namespace protocol
