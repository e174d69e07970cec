#include "FuzzSupport.h"
#include "SoapEnvelope.h"

using protocol::soap::Value;

namespace {

int walk(const Value &v, int depth)
{
    int n = v.name.size() + v.text.size() + v.memberText(QStringLiteral("Response")).size();
    if (depth < 64) {
        for (const Value &m : v.members)
            n += walk(m, depth + 1);
    }
    return n;
}

} // namespace

// A SOAP envelope as a server may answer; references (href/id) are resolved by the reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString error;
    const auto message = protocol::soap::readMessage(fuzzsupport::bytes(data, size), &error);
    if (!message)
        return 0;
    int n = message->faultCode.size() + message->faultString.size() + message->operation.size();
    for (const Value &p : message->parts)
        n += walk(p, 0);
    for (const Value &h : message->headers)
        n += walk(h, 0);
    n += message->partText(QStringLiteral("return")).size();
    if (const Value *h = message->header(QStringLiteral("TAuthHeader")))
        n += h->memberText(QStringLiteral("Account")).size();
    return n == -1 ? 1 : 0;
}
