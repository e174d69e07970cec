/*
 * Reads each fuzz input as a SOAP envelope with two readers, readMessage and
 * detail::readMessageByQt, and traps whenever they differ: in success, in error text, in the fault
 * fields, in the operation and its namespace, or in the trees of parts and headers. A message both
 * readers accept is then walked through its parts and headers and the accessors for named members,
 * parts and headers. The sum is returned only so that it is used.
 */
#include "FuzzSupport.h"
#include "SoapEnvelope.h"

using protocol::soap::Value;

namespace {

// Adds up the sizes of a value's name, text and "Response" member text, then recurses into its
// members; below depth 64 it stops descending, so a deeply nested input cannot run the stack out.
int walk(const Value &v, int depth)
{
    int n = v.name.size() + v.text.size() + v.memberText(QStringLiteral("Response")).size();
    if (depth < 64) {
        for (const Value &m : v.members)
            n += walk(m, depth + 1);
    }
    return n;
}

// Compares two value lists position by position on name, namespace and text, recursing into
// members. Lists of different lengths are unequal at once, and two empty lists are equal.
bool same(const QList<Value> &a, const QList<Value> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].ns != b[i].ns || a[i].text != b[i].text ||
            !same(a[i].members, b[i].members))
            return false;
    }
    return true;
}

} // namespace

// A SOAP envelope as a server may answer; references (href/id) are resolved by the reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = fuzzsupport::bytes(data, size);
    QString error;
    const auto message = protocol::soap::readMessage(xml, &error);
    // The quick scanner reads what it takes as QXmlStreamReader does.
    QString fullError;
    const auto full = protocol::soap::detail::readMessageByQt(xml, &fullError);
    // Both readers must fail together with the same error text, or succeed together.
    if (bool(message) != bool(full) || error != fullError)
        __builtin_trap();
    if (!message)
        return 0;
    if (message->fault != full->fault || message->faultCode != full->faultCode ||
        message->faultString != full->faultString || message->operation != full->operation ||
        message->operationNs != full->operationNs || !same(message->parts, full->parts) ||
        !same(message->headers, full->headers))
        __builtin_trap();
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
