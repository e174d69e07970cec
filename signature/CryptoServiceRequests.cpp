/*
 * Builds requests for the crypto service and reads the frames of its responses. Each CreateBuf
 * method starts a fresh XML document with an OperationRequest root whose Type names the operation.
 * It adds text elements under that root, serializes the document and wraps it in the frame that
 * carries the operation's code. A builder object can be reused, since each request discards the
 * previous document and replaces both output buffers.
 */
#include "CryptoServiceRequests.h"

#include "CryptoServiceTypes.h"

#include <QtEndian>

namespace CryptoServiceFrame {

// Example: a 300-byte document under code 0x62 gives the header bytes 62 2C 01 00 00 (300 is
// 0x12C, written low byte first), followed by the 300 document bytes.
QByteArray Frame(quint8 code, const QByteArray &document)
{
    QByteArray frame(HeaderSize, Qt::Uninitialized);
    frame[0] = char(code);
    qToLittleEndian<quint32>(quint32(document.size()), frame.data() + 1);
    return frame + document;
}

FrameState ReadResponseFrame(const QByteArray &received, quint8 requestCode, QByteArray *document)
{
    if (received.isEmpty())
        return FrameState::Incomplete;
    // The code is checked as soon as one byte has arrived, so a wrong first byte is reported as
    // Bad without waiting for the rest of the header.
    const quint8 code = quint8(received.at(0));
    if (code != requestCode && code != CodeAnyResponse)
        return FrameState::Bad;
    if (received.size() < HeaderSize)
        return FrameState::Incomplete;
    // Read only once all HeaderSize bytes are present, so the four length bytes always exist.
    const quint32 length = qFromLittleEndian<quint32>(received.constData() + 1);
    if (length == 0 || length > MaxDocumentSize)
        return FrameState::Bad;
    // Example: with a length of 300 and 200 bytes received, 195 document bytes are present, which
    // is fewer than 300, so the caller must keep reading.
    if (quint32(received.size() - HeaderSize) < length)
        return FrameState::Incomplete;
    *document = received.mid(HeaderSize, int(length));
    // The length was checked against MaxDocumentSize above, so the int conversion used for mid
    // cannot overflow.
    return FrameState::Complete;
}

} // namespace CryptoServiceFrame

using namespace CryptoServiceFrame;

void TRequestsCreatorForCS::begin(const QString &type)
{
    // Assigning a new document drops every node of the previous request, which is why a builder
    // can be reused.
    m_xmlDocument = QDomDocument();
    m_xmlDocument.appendChild(m_xmlDocument.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"utf-8\"")));
    m_rootNode = m_xmlDocument.createElement(QStringLiteral("OperationRequest"));
    // The Type attribute is the operation name that the service dispatches on.
    m_rootNode.setAttribute(QStringLiteral("Type"), type);
    m_xmlDocument.appendChild(m_rootNode);
}

// Every element goes directly under the root, in the order it is added, and holds the value as one
// text node. base64Attribute marks the element with Encoding="Base64".
void TRequestsCreatorForCS::addText(const QString &name, const QString &value, bool base64Attribute)
{
    QDomElement element = m_xmlDocument.createElement(name);
    if (base64Attribute)
        element.setAttribute(QStringLiteral("Encoding"), QStringLiteral("Base64"));
    element.appendChild(m_xmlDocument.createTextNode(value));
    m_rootNode.appendChild(element);
}

void TRequestsCreatorForCS::finish(quint8 code)
{
    // An indent of -1 writes the document with no added whitespace between elements; the result is
    // UTF-8, as the declaration in begin says.
    m_bufferForXml = m_xmlDocument.toByteArray(-1);
    // The XML stays in m_bufferForXml and its framed copy in m_bufferForPackage, which is the one
    // exchange sends.
    m_bufferForPackage = Frame(code, m_bufferForXml);
}

void TRequestsCreatorForCS::certificateList(const QString &mask)
{
    begin(QStringLiteral("privateKeysEnumeration"));
    addText(QStringLiteral("KeyUsageMask"), mask);
    // The certificate-list request always asks for valid certificates returned as XML; only the
    // mask differs between the three list kinds.
    addText(QStringLiteral("Restrictions"), QStringLiteral("valid"));
    addText(QStringLiteral("ReturnCertType"), QStringLiteral("xml"));
    finish(CodeCertificateList);
}

void TRequestsCreatorForCS::CreateBufForSignCertificateList()
{
    certificateList(QStringLiteral("0x80"));
}

void TRequestsCreatorForCS::CreateBufForAllCertificateList()
{
    certificateList(QStringLiteral("0xFF"));
}

void TRequestsCreatorForCS::CreateBufForCryptCertificateList()
{
    certificateList(QStringLiteral("0x08"));
}

void TRequestsCreatorForCS::CreateBufForSignString(const QString &AIDCertificate, const QString &APassword,
                                                   const QDateTime &ANow, const QString &strForSigned)
{
    begin(QStringLiteral("sign"));
    addText(QStringLiteral("CertificateId"), AIDCertificate);
    addText(QStringLiteral("Password"), APassword);
    // The signing time travels as text in the format TTimeManager produces for the service.
    addText(QStringLiteral("SigningTime"), TTimeManager::FormattedTimeForCS(ANow));
    // The content is already Base64 here, yet this element gets no Encoding attribute; only the
    // Subscriber and SOAP elements carry one.
    addText(QStringLiteral("Content"), strForSigned);
    addText(QStringLiteral("ReturnCertType"), QStringLiteral("xml"));
    finish(CodeSign);
}

void TRequestsCreatorForCS::CreateBufForVerifySignature(const QString &strContentInBase64,
                                                        const QString &ASignature)
{
    begin(QStringLiteral("verify"));
    addText(QStringLiteral("Content"), strContentInBase64);
    addText(QStringLiteral("Signature"), ASignature);
    addText(QStringLiteral("ReturnCertType"), QStringLiteral("xml"));
    finish(CodeVerify);
}

void TRequestsCreatorForCS::CreateBufForEnvelopSubscriberString(const QString &AIDCertificate,
                                                                const QString &APassword,
                                                                const QDateTime &ANow,
                                                                const QString &strSubscriber)
{
    begin(QStringLiteral("envelopSubscriber"));
    addText(QStringLiteral("CertificateId"), AIDCertificate);
    addText(QStringLiteral("Password"), APassword);
    addText(QStringLiteral("SigningTime"), TTimeManager::FormattedTimeForCS(ANow));
    // The subscriber is sent marked as Base64, and the envelope comes back in a SOAP element that
    // the response reader requires to be marked the same way.
    addText(QStringLiteral("Subscriber"), strSubscriber, true);
    finish(CodeEnvelopSubscriber);
}

void TRequestsCreatorForCS::CreateBufForCreateIapString(const QString &strForSoap)
{
    begin(QStringLiteral("createIAP"));
    addText(QStringLiteral("SOAP"), strForSoap, true);
    finish(CodeCreateIAP);
}
