#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDomDocument>
#include <QString>

// The frame both directions use: one byte of operation code, the document's length as four bytes
// little-endian, then the UTF-8 XML document.
namespace CryptoServiceFrame {

inline constexpr quint8 CodeCertificateList = 0x61;
inline constexpr quint8 CodeSign = 0x62;
inline constexpr quint8 CodeVerify = 0x63;
inline constexpr quint8 CodeEnvelopSubscriber = 0x64;
inline constexpr quint8 CodeCreateIAP = 0x65;
inline constexpr quint8 CodeAnyResponse = 0x60; // the service may answer any request with it

inline constexpr int HeaderSize = 5;
// Far above any document of the service; a larger length field is a broken or hostile peer, and
// nothing is allocated for it.
inline constexpr quint32 MaxDocumentSize = 256u * 1024 * 1024;

QByteArray Frame(quint8 code, const QByteArray &document);

enum class FrameState { Incomplete, Complete, Bad };

// Reads a response to the request with requestCode from the bytes received so far: Incomplete
// while more bytes may make it whole, Bad as soon as the bytes cannot be such a response (wrong
// code, a length of 0 or above MaxDocumentSize). On Complete *document is the XML; bytes after it
// are ignored.
FrameState ReadResponseFrame(const QByteArray &received, quint8 requestCode, QByteArray *document);

} // namespace CryptoServiceFrame

// Builds one request document and its frame.
class TRequestsCreatorForCS
{
public:
    // Certificate lists: signing certificates ("0x80"), all ("0xFF"), encryption ("0x08").
    void CreateBufForSignCertificateList();
    void CreateBufForAllCertificateList();
    void CreateBufForCryptCertificateList();
    void CreateBufForSignString(const QString &AIDCertificate, const QString &APassword,
                                const QDateTime &ANow, const QString &strForSigned);
    void CreateBufForVerifySignature(const QString &strContentInBase64, const QString &ASignature);
    void CreateBufForEnvelopSubscriberString(const QString &AIDCertificate, const QString &APassword,
                                             const QDateTime &ANow, const QString &strSubscriber);
    void CreateBufForCreateIapString(const QString &strForSoap);

    const QByteArray &BufferForPackage() const { return m_bufferForPackage; }
    int SizeBufferForPackage() const { return m_bufferForPackage.size(); }
    const QByteArray &BufferForXml() const { return m_bufferForXml; }

private:
    void begin(const QString &type);
    void addText(const QString &name, const QString &value, bool base64Attribute = false);
    void finish(quint8 code);
    void certificateList(const QString &mask);

    QDomDocument m_xmlDocument;
    QDomElement m_rootNode;
    QByteArray m_bufferForXml;
    QByteArray m_bufferForPackage;
};
