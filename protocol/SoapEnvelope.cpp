#include "SoapEnvelope.h"

#include <QHash>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <functional>
#include <vector>

namespace protocol::soap {

namespace {

const Value *findValue(const QList<Value> &values, const QString &name)
{
    for (const Value &v : values) {
        if (v.name.compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    }
    return nullptr;
}

class EnvelopeWriter
{
public:
    EnvelopeWriter() : m_xml(&m_out)
    {
        m_xml.setAutoFormatting(false);
        m_xml.writeStartDocument();
        m_xml.writeNamespace(EnvelopeNs, QStringLiteral("SOAP-ENV"));
        m_xml.writeNamespace(XsdNs, QStringLiteral("xsd"));
        m_xml.writeNamespace(XsiNs, QStringLiteral("xsi"));
        m_xml.writeNamespace(EncodingNs, QStringLiteral("SOAP-ENC"));
        m_xml.writeStartElement(EnvelopeNs, QStringLiteral("Envelope"));
    }

    void headers(const QList<HeaderEntry> &entries)
    {
        if (entries.isEmpty())
            return;
        m_xml.writeStartElement(EnvelopeNs, QStringLiteral("Header"));
        int n = 1;
        for (const HeaderEntry &h : entries) {
            // The type lives in the header's own namespace, so the prefix is declared on the element.
            const QString prefix = QStringLiteral("NS%1").arg(n++);
            m_xml.writeStartElement(prefix + QLatin1Char(':') + h.name);
            m_xml.writeAttribute(QStringLiteral("xmlns:") + prefix, h.ns);
            m_xml.writeAttribute(XsiNs, QStringLiteral("type"), prefix + QLatin1Char(':') + h.typeName);
            for (const Value &m : h.members)
                value(m);
            m_xml.writeEndElement();
        }
        m_xml.writeEndElement();
    }

    void bodyStart()
    {
        m_xml.writeStartElement(EnvelopeNs, QStringLiteral("Body"));
        m_xml.writeAttribute(EnvelopeNs, QStringLiteral("encodingStyle"), EncodingNs);
    }

    void rpcElement(const QString &ns, const QString &name, const QList<Value> &parts, const WriteOptions &o)
    {
        m_xml.writeStartElement(QStringLiteral("NS1:") + name);
        m_xml.writeAttribute(QStringLiteral("xmlns:NS1"), ns);
        QList<QPair<int, Value>> deferred;
        int nextId = 1;
        for (const Value &p : parts) {
            if (o.multiRef) {
                m_xml.writeEmptyElement(p.name);
                m_xml.writeAttribute(QStringLiteral("href"), QStringLiteral("#%1").arg(nextId));
                deferred.append({nextId++, p});
            } else {
                value(p);
            }
        }
        m_xml.writeEndElement();
        for (const auto &d : deferred) {
            Value v = d.second;
            v.name = v.xsdType.isEmpty() ? v.typeName : v.xsdType;
            value(v, QString::number(d.first));
        }
    }

    void value(const Value &v, const QString &id = {})
    {
        m_xml.writeStartElement(v.name);
        if (!id.isEmpty()) {
            m_xml.writeAttribute(QStringLiteral("id"), id);
            m_xml.writeAttribute(EncodingNs, QStringLiteral("root"), QStringLiteral("0"));
        }
        if (!v.xsdType.isEmpty()) {
            m_xml.writeAttribute(XsiNs, QStringLiteral("type"), QStringLiteral("xsd:") + v.xsdType);
            m_xml.writeCharacters(v.text);
        } else {
            if (!v.typeNs.isEmpty()) {
                m_xml.writeAttribute(QStringLiteral("xmlns:NS2"), v.typeNs);
                m_xml.writeAttribute(XsiNs, QStringLiteral("type"), QStringLiteral("NS2:") + v.typeName);
            }
            for (const Value &m : v.members)
                value(m);
        }
        m_xml.writeEndElement();
    }

    void raw(const std::function<void(QXmlStreamWriter &)> &f) { f(m_xml); }

    QByteArray finish()
    {
        m_xml.writeEndDocument();
        return m_out;
    }

private:
    QByteArray m_out;
    QXmlStreamWriter m_xml;
};

// Reading: the whole envelope becomes a flat list of elements first, so that references can
// point forwards as well as backwards.
struct Node
{
    QString name;
    QString ns;
    QString text;
    QString id;
    QString href;
    bool nil = false;
    bool rootZero = false;
    bool rootOne = false;
    std::vector<int> children;
};

class EnvelopeReader
{
public:
    bool read(const QByteArray &xml, QString *error)
    {
        QXmlStreamReader r(xml);
        std::vector<int> stack;
        while (!r.atEnd()) {
            const auto token = r.readNext();
            if (token == QXmlStreamReader::StartElement) {
                Node n;
                n.name = r.name().toString();
                n.ns = r.namespaceUri().toString();
                const auto attrs = r.attributes();
                for (const auto &a : attrs) {
                    const QStringView local = a.name();
                    if (local == QLatin1String("id") && a.namespaceUri().isEmpty())
                        n.id = a.value().toString();
                    else if (local == QLatin1String("href") && a.namespaceUri().isEmpty())
                        n.href = a.value().toString();
                    else if (local == QLatin1String("nil") && a.value() == QLatin1String("true"))
                        n.nil = true;
                    else if (local == QLatin1String("root"))
                        (a.value() == QLatin1String("0") ? n.rootZero : n.rootOne) = true;
                }
                const int index = int(m_nodes.size());
                m_nodes.push_back(std::move(n));
                if (!stack.empty())
                    m_nodes[size_t(stack.back())].children.push_back(index);
                if (!m_nodes[size_t(index)].id.isEmpty())
                    m_ids.insert(m_nodes[size_t(index)].id, index);
                stack.push_back(index);
            } else if (token == QXmlStreamReader::EndElement) {
                stack.pop_back();
            } else if (token == QXmlStreamReader::Characters && !stack.empty()) {
                m_nodes[size_t(stack.back())].text += r.text();
            }
        }
        if (r.hasError()) {
            if (error)
                *error = r.errorString();
            return false;
        }
        if (m_nodes.empty() || m_nodes[0].name != QLatin1String("Envelope")) {
            if (error)
                *error = QStringLiteral("no SOAP envelope");
            return false;
        }
        // References may share an element, but a real answer never expands to more values than
        // this; elements that refer to each other over and over (a reference loop with two
        // members in it doubles at every level) would otherwise take time and memory without end.
        m_budget = 2 * qint64(m_nodes.size()) + 1024;
        return true;
    }

    // More values were asked for than the envelope can honestly hold.
    bool overBudget() const { return m_budget < 0; }

    int child(int parent, QLatin1String name) const
    {
        for (int c : m_nodes[size_t(parent)].children) {
            if (m_nodes[size_t(c)].name == name)
                return c;
        }
        return -1;
    }

    Value toValue(int index, int depth = 0) const
    {
        const Node &n = m_nodes[size_t(index)];
        Value v;
        if (--m_budget < 0)
            return v;
        v.name = n.name;
        v.ns = n.ns;
        const Node *content = &n;
        // Follow references; a chain longer than this is a loop.
        for (int hops = 0; !content->href.isEmpty() && hops < 16; ++hops) {
            const QString target =
                content->href.startsWith(QLatin1Char('#')) ? content->href.mid(1) : content->href;
            const auto it = m_ids.constFind(target);
            if (it == m_ids.constEnd())
                break;
            content = &m_nodes[size_t(*it)];
        }
        if (depth > 64)
            return v;
        if (content->children.empty()) {
            if (!content->nil)
                v.text = content->text;
        } else {
            for (int c : content->children)
                v.members.append(toValue(c, depth + 1));
        }
        return v;
    }

    const Node &node(int i) const { return m_nodes[size_t(i)]; }

private:
    std::vector<Node> m_nodes;
    QHash<QString, int> m_ids;
    mutable qint64 m_budget = 0;
};

} // namespace

const Value *Value::member(const QString &memberName) const
{
    return findValue(members, memberName);
}

QString Value::memberText(const QString &memberName) const
{
    const Value *m = member(memberName);
    return m ? m->text : QString();
}

const Value *Message::part(const QString &name) const
{
    return findValue(parts, name);
}

QString Message::partText(const QString &name) const
{
    const Value *p = part(name);
    return p ? p->text : QString();
}

const Value *Message::header(const QString &name) const
{
    return findValue(headers, name);
}

QByteArray writeRequest(const QString &operationNs, const QString &operation, const QList<Value> &parts,
                        const QList<HeaderEntry> &headers, const WriteOptions &options)
{
    EnvelopeWriter w;
    w.headers(headers);
    w.bodyStart();
    w.rpcElement(operationNs, operation, parts, options);
    return w.finish();
}

QByteArray writeResponse(const QString &operationNs, const QString &operation, const QList<Value> &parts,
                         const WriteOptions &options)
{
    EnvelopeWriter w;
    w.bodyStart();
    w.rpcElement(operationNs, operation + QStringLiteral("Response"), parts, options);
    return w.finish();
}

QByteArray writeFault(const QString &faultCode, const QString &faultString)
{
    EnvelopeWriter w;
    w.bodyStart();
    w.raw([&](QXmlStreamWriter &x) {
        x.writeStartElement(EnvelopeNs, QStringLiteral("Fault"));
        x.writeTextElement(QStringLiteral("faultcode"), faultCode);
        x.writeTextElement(QStringLiteral("faultstring"), faultString);
        x.writeEndElement();
    });
    return w.finish();
}

std::optional<Message> readMessage(const QByteArray &xml, QString *error)
{
    EnvelopeReader r;
    if (!r.read(xml, error))
        return std::nullopt;
    Message m;
    const int header = r.child(0, QLatin1String("Header"));
    if (header >= 0) {
        for (int c : r.node(header).children)
            m.headers.append(r.toValue(c));
    }
    const int body = r.child(0, QLatin1String("Body"));
    if (body < 0) {
        if (error)
            *error = QStringLiteral("no SOAP body");
        return std::nullopt;
    }
    int root = -1;
    for (int c : r.node(body).children) {
        const Node &n = r.node(c);
        if (n.rootOne) {
            root = c;
            break;
        }
        if (root < 0 && n.id.isEmpty() && !n.rootZero)
            root = c;
    }
    if (root < 0 && !r.node(body).children.empty())
        root = r.node(body).children.front();
    if (root < 0) {
        if (error)
            *error = QStringLiteral("empty SOAP body");
        return std::nullopt;
    }
    const Node &rootNode = r.node(root);
    m.operation = rootNode.name;
    m.operationNs = rootNode.ns;
    if (rootNode.name == QLatin1String("Fault") && rootNode.ns == EnvelopeNs) {
        m.fault = true;
        const Value fault = r.toValue(root);
        if (r.overBudget()) {
            if (error)
                *error = QStringLiteral("references repeat without end");
            return std::nullopt;
        }
        m.faultCode = fault.memberText(QStringLiteral("faultcode"));
        m.faultString = fault.memberText(QStringLiteral("faultstring"));
        return m;
    }
    const Value rootValue = r.toValue(root);
    if (r.overBudget()) {
        if (error)
            *error = QStringLiteral("references repeat without end");
        return std::nullopt;
    }
    m.parts = rootValue.members;
    return m;
}

} // namespace protocol::soap
