#include "FuzzSupport.h"
#include "LoginIntf.h"
#include "SoapEnvelope.h"

using protocol::soap::Value;

// The login service's answer: the envelope, then every part read as the records the client takes
// from it (the user's data and the signer's certificate).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto message = protocol::soap::readMessage(fuzzsupport::bytes(data, size));
    if (!message)
        return 0;
    int n = 0;
    for (const Value &part : message->parts) {
        login::TAuthorizedUserData user;
        login::FromSoap(part, user);
        login::TSignerCertificateData signer;
        login::FromSoap(part, signer);
        n += user.SessionKey.size() + user.IDTrader + signer.SubjectInfo.size() + signer.IssuerInfo.size();
        for (const Value &member : part.members) {
            login::TSignerCertificateData nested;
            login::FromSoap(member, nested);
            n += nested.SerialNumber.size();
        }
    }
    return n == -1 ? 1 : 0;
}
