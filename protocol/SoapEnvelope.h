#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// SOAP 1.1 envelopes in RPC style with SOAP encoding: the writer we send with and a reader that
// accepts any prefixes and multi-reference values (href="#id" pointing at an element with id="id").
namespace protocol::soap {

inline const QString EnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
inline const QString EncodingNs = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");
inline const QString XsdNs = QStringLiteral("http://www.w3.org/2001/XMLSchema");
inline const QString XsiNs = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

// A value as written: a leaf with an xsd type, or a struct of members typed in its own namespace.
struct Value
{
    QString name;
    QString text;
    QString xsdType;  // "string", "int", "boolean", "dateTime"; empty for a struct
    QString typeNs;   // struct type namespace
    QString typeName; // struct type name
    QList<Value> members;
    QString ns; // reading side: the element's namespace

    static Value leaf(const QString &name, const QString &text, const QString &xsdType)
    {
        Value v;
        v.name = name;
        v.text = text;
        v.xsdType = xsdType;
        return v;
    }
    // A struct typed typeNs:typeName with its members.
    static Value record(const QString &name, const QString &typeNs, const QString &typeName,
                        const QList<Value> &members)
    {
        Value v;
        v.name = name;
        v.typeNs = typeNs;
        v.typeName = typeName;
        v.members = members;
        return v;
    }
    static Value string(const QString &name, const QString &text)
    {
        return leaf(name, text, QStringLiteral("string"));
    }
    static Value integer(const QString &name, qint64 v)
    {
        return leaf(name, QString::number(v), QStringLiteral("int"));
    }
    static Value boolean(const QString &name, bool v)
    {
        return leaf(name, v ? QStringLiteral("true") : QStringLiteral("false"), QStringLiteral("boolean"));
    }

    // Reading side: the member of this name (first match, case-insensitive), or null.
    const Value *member(const QString &memberName) const;
    QString memberText(const QString &memberName) const;
};

struct HeaderEntry
{
    QString name;     // element name, e.g. TAuthHeader
    QString ns;       // element and type namespace
    QString typeName; // typed as ns:typeName
    QList<Value> members;
};

struct WriteOptions
{
    bool multiRef = false; // each part sent as href to a sibling element (the way some stacks answer)
};

QByteArray writeRequest(const QString &operationNs, const QString &operation, const QList<Value> &parts,
                        const QList<HeaderEntry> &headers = {}, const WriteOptions &options = {});
// The response element is the operation name followed by "Response".
QByteArray writeResponse(const QString &operationNs, const QString &operation, const QList<Value> &parts,
                         const WriteOptions &options = {});
QByteArray writeFault(const QString &faultCode, const QString &faultString);

struct Message
{
    bool fault = false;
    QString faultCode;
    QString faultString;
    QString operation; // local name of the body's root element
    QString operationNs;
    QList<Value> parts;   // children of the root element, references resolved
    QList<Value> headers; // children of the Header element, references resolved

    const Value *part(const QString &name) const;
    QString partText(const QString &name) const;
    const Value *header(const QString &name) const;
};

// Returns nothing (and the reason in error) for text that is not a SOAP envelope.
std::optional<Message> readMessage(const QByteArray &xml, QString *error = nullptr);

namespace detail {
// The markup SOAP stacks write is read by a quick scanner, anything else by QXmlStreamReader; for the
// tests that hold the two to the same result: the reading by QXmlStreamReader alone, and whether the
// quick scanner takes the text.
std::optional<Message> readMessageByQt(const QByteArray &xml, QString *error = nullptr);
bool quickMarkupTakes(const QByteArray &xml);
} // namespace detail

} // namespace protocol::soap
