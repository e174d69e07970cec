#include "CryptoServiceRequests.h"
#include "CryptoServiceResponses.h"
#include "FuzzSupport.h"

namespace {

int readDocument(const QByteArray &xml)
{
    int n = 0;
    QString error;
    TArrayCertificateInfo certificates;
    n += TResponseManager::XmlBufWithCertificatesToCertificateList(xml, certificates, error);
    for (const TCertificateInfo &c : certificates)
        n += c.CertSubjectName().size();
    QByteArray signature;
    TCertificateInfo certificate;
    n += TResponseManager::GetSignatureAndCertificateInfoFromXmlBuff(xml, signature, certificate, error);
    n += certificate.CertSubjectName().size();
    TVerifyInfo verify;
    n += TResponseManager::GetVerifyInfoAndCertificateInfoFromXmlBuff(xml, verify, certificate, error);
    QString soap, iap, signKey, cryptKey;
    n += TResponseManager::GetSoapFromXmlBuff(xml, soap, error);
    n += TResponseManager::GetIapFromXmlBuff(xml, iap, signKey, cryptKey, error);
    return n + error.size();
}

} // namespace

// The crypto service's answer as it comes off the socket: the first byte is the code of the request
// it answers, the rest the bytes received; a whole frame's document goes through every reader. The
// bytes themselves are also read as a document, which reaches the readers more directly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const quint8 code = data[0];
    const QByteArray received = fuzzsupport::bytes(data + 1, size - 1);
    QByteArray document;
    int n = 0;
    const auto state = CryptoServiceFrame::ReadResponseFrame(received, code, &document);
    // Bytes arrive in pieces: a prefix that already decides must decide the same way.
    QByteArray early;
    const auto prefixState =
        CryptoServiceFrame::ReadResponseFrame(received.left(received.size() / 2), code, &early);
    if (prefixState != CryptoServiceFrame::FrameState::Incomplete &&
        (prefixState != state || early != document))
        __builtin_trap();
    if (state == CryptoServiceFrame::FrameState::Complete)
        n += readDocument(document);
    else
        n += readDocument(received);
    return n == -1 ? 1 : 0;
}
