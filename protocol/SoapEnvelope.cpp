#include "SoapEnvelope.h"

#include <QHash>
#include <QTextCodec>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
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

// What an attribute says about references, nil and the root; others say nothing here.
template <typename Name>
void noteAttribute(Node &n, const Name &local, bool namespaced, QStringView value)
{
    if (local == QLatin1String("id") && !namespaced)
        n.id = value.toString();
    else if (local == QLatin1String("href") && !namespaced)
        n.href = value.toString();
    else if (local == QLatin1String("nil") && value == QLatin1String("true"))
        n.nil = true;
    else if (local == QLatin1String("root"))
        (value == QLatin1String("0") ? n.rootZero : n.rootOne) = true;
}

class EnvelopeReader;

// The markup SOAP stacks write, read without QXmlStreamReader, which spends most of the time of a
// large answer on its text: elements with ASCII names, attributes, namespaces, text with the named
// and numeric character references, and an XML declaration naming UTF-8. It declines anything else
// (comments, CDATA, processing instructions, a DTD, other encodings, CR or controls in text, any doubt
// about well-formedness) and QXmlStreamReader reads the envelope instead: what is taken here reads
// as it would there.
class QuickMarkup
{
public:
    QuickMarkup(const QByteArray &xml, EnvelopeReader &out)
        : m_at(xml.constData()), m_end(xml.constData() + xml.size()), m_out(out)
    {
    }

    bool read();

private:
    struct Open
    {
        std::string_view name;
        size_t namespaces; // the scope's declarations before this element's own
    };
    struct Declaration
    {
        std::string_view prefix; // empty for the default namespace
        QString uri;
    };
    struct Attribute
    {
        std::string_view prefix;
        std::string_view local;
        QString value;
    };

    // Beyond these the full reader takes over, so that no text costs the scanner more than linear time.
    static constexpr size_t MaxAttributes = 64;    // of one element, its declarations among them
    static constexpr size_t MaxDeclarations = 256; // in scope at once

    static bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool isNameChar(char c)
    {
        return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    bool at(char c) const { return m_at < m_end && *m_at == c; }
    bool take(std::string_view s)
    {
        if (size_t(m_end - m_at) < s.size() || std::string_view(m_at, s.size()) != s)
            return false;
        m_at += s.size();
        return true;
    }
    // True when at least one blank was passed.
    bool spaces()
    {
        const char *from = m_at;
        while (m_at < m_end && isSpace(*m_at))
            ++m_at;
        return m_at > from;
    }
    bool ncName()
    {
        if (m_at == m_end || !isNameStart(*m_at))
            return false;
        while (++m_at < m_end && isNameChar(*m_at)) {
        }
        return true;
    }
    // A name with or without a prefix.
    bool qualifiedName(std::string_view &name, std::string_view &prefix, std::string_view &local)
    {
        const char *from = m_at;
        if (!ncName())
            return false;
        const char *colon = m_at;
        if (at(':')) {
            ++m_at;
            if (!ncName())
                return false;
        }
        name = std::string_view(from, size_t(m_at - from));
        prefix = colon < m_at ? std::string_view(from, size_t(colon - from)) : std::string_view();
        local = colon < m_at ? std::string_view(colon + 1, size_t(m_at - colon - 1)) : name;
        return true;
    }
    // A quoted value, its quote either kind.
    bool quoted(std::string_view &value)
    {
        if (!at('"') && !at('\''))
            return false;
        const char *close = static_cast<const char *>(std::memchr(m_at + 1, *m_at, size_t(m_end - m_at - 1)));
        if (!close)
            return false;
        value = std::string_view(m_at + 1, size_t(close - m_at - 1));
        m_at = close + 1;
        return true;
    }
    bool equalsSign()
    {
        spaces();
        if (!at('='))
            return false;
        ++m_at;
        spaces();
        return true;
    }

    bool declaration();
    bool startTag();
    bool endTag();
    bool text(const char *from, const char *to);
    bool characters(const char *from, const char *to, QString &decoded) const;
    bool reference(std::string_view name);
    bool attributeValue(std::string_view raw, QString &value) const;
    const QString *namespaceOf(std::string_view prefix) const;

    const char *m_at;
    const char *m_end;
    EnvelopeReader &m_out;
    std::vector<Open> m_open;
    std::vector<Declaration> m_namespaces;
    std::vector<Attribute> m_attributes;
};

class EnvelopeReader
{
public:
    // quick: the markup SOAP stacks write is read without QXmlStreamReader (see QuickMarkup).
    bool read(const QByteArray &xml, QString *error, bool quick = true)
    {
        if (!quick || !QuickMarkup(xml, *this).read()) {
            m_nodes.clear();
            m_ids.clear();
            m_stack.clear();
            if (!readWithQt(xml, error))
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

    // What either reading reports: an element with its attributes noted, its text, its end.
    void open(Node &&n)
    {
        const int index = int(m_nodes.size());
        if (!n.id.isEmpty())
            m_ids.insert(n.id, index);
        m_nodes.push_back(std::move(n));
        if (!m_stack.empty())
            m_nodes[size_t(m_stack.back())].children.push_back(index);
        m_stack.push_back(index);
    }
    void characters(const QString &text)
    {
        if (!m_stack.empty())
            m_nodes[size_t(m_stack.back())].text += text;
    }
    void close() { m_stack.pop_back(); }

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
    bool readWithQt(const QByteArray &xml, QString *error)
    {
        QXmlStreamReader r(xml);
        while (!r.atEnd()) {
            const auto token = r.readNext();
            if (token == QXmlStreamReader::StartElement) {
                Node n;
                n.name = r.name().toString();
                n.ns = r.namespaceUri().toString();
                const auto attrs = r.attributes();
                for (const auto &a : attrs)
                    noteAttribute(n, a.name(), !a.namespaceUri().isEmpty(), a.value());
                open(std::move(n));
            } else if (token == QXmlStreamReader::EndElement) {
                close();
            } else if (token == QXmlStreamReader::Characters && !m_stack.empty()) {
                m_nodes[size_t(m_stack.back())].text += r.text();
            }
        }
        if (r.hasError()) {
            if (error)
                *error = r.errorString();
            return false;
        }
        return true;
    }

    std::vector<Node> m_nodes;
    std::vector<int> m_stack; // the elements open while reading
    QHash<QString, int> m_ids;
    mutable qint64 m_budget = 0;
};

bool QuickMarkup::read()
{
    if (!declaration())
        return false;
    bool rootRead = false;
    while (true) {
        const char *tag = static_cast<const char *>(std::memchr(m_at, '<', size_t(m_end - m_at)));
        const char *textEnd = tag ? tag : m_end;
        if (m_open.empty()) {
            // Around the root only blanks.
            spaces();
            if (m_at != textEnd)
                return false;
        } else if (!text(m_at, textEnd)) {
            return false;
        }
        if (!tag)
            break;
        m_at = tag + 1;
        if (at('/')) {
            ++m_at;
            if (!endTag())
                return false;
        } else {
            if (rootRead && m_open.empty())
                return false; // a second root
            if (!startTag())
                return false;
            rootRead = true;
        }
    }
    return rootRead && m_open.empty();
}

// Nothing, or <?xml version="1.0"?> naming UTF-8 if it names an encoding.
bool QuickMarkup::declaration()
{
    if (!take("<?xml"))
        return true;
    std::string_view value;
    if (!spaces() || !take("version") || !equalsSign() || !quoted(value) || value != "1.0")
        return false;
    const char *mark = m_at;
    if (spaces() && take("encoding")) {
        if (!equalsSign() || !quoted(value) ||
            QLatin1String(value.data(), int(value.size()))
                    .compare(QLatin1String("utf-8"), Qt::CaseInsensitive) != 0)
            return false;
        mark = m_at;
    }
    m_at = mark;
    if (spaces() && take("standalone")) {
        if (!equalsSign() || !quoted(value) || (value != "yes" && value != "no"))
            return false;
        mark = m_at;
    }
    m_at = mark;
    spaces();
    return take("?>");
}

bool QuickMarkup::startTag()
{
    std::string_view name, prefix, local;
    if (!qualifiedName(name, prefix, local))
        return false;
    const size_t scope = m_namespaces.size();
    m_attributes.clear();
    bool empty = false;
    while (true) {
        const bool blank = spaces();
        if (at('>')) {
            ++m_at;
            break;
        }
        if (take("/>")) {
            empty = true;
            break;
        }
        std::string_view attrName, attrPrefix, attrLocal, raw;
        if (!blank || !qualifiedName(attrName, attrPrefix, attrLocal) || !equalsSign() || !quoted(raw))
            return false;
        // Far more than any envelope has; the checks below look at each of them.
        if (m_attributes.size() + m_namespaces.size() - scope >= MaxAttributes ||
            m_namespaces.size() >= MaxDeclarations)
            return false;
        QString value;
        if (!attributeValue(raw, value))
            return false;
        // Two attributes of one local name may be one name to a namespace-aware reader.
        const std::string_view key = attrName == "xmlns" ? attrName : attrLocal;
        for (size_t i = scope; i < m_namespaces.size(); ++i) {
            if ((m_namespaces[i].prefix.empty() ? std::string_view("xmlns") : m_namespaces[i].prefix) == key)
                return false;
        }
        for (const Attribute &a : m_attributes) {
            if (a.local == key)
                return false;
        }
        if (attrName == "xmlns") {
            m_namespaces.push_back({{}, value});
        } else if (attrPrefix == "xmlns") {
            // Undeclaring a prefix and the reserved names are left to the full reader.
            if (value.isEmpty() || attrLocal == "xml" || attrLocal == "xmlns" ||
                value == QLatin1String("http://www.w3.org/XML/1998/namespace") ||
                value == QLatin1String("http://www.w3.org/2000/xmlns/"))
                return false;
            m_namespaces.push_back({attrLocal, value});
        } else {
            m_attributes.push_back({attrPrefix, attrLocal, value});
        }
    }
    Node n;
    n.name = QString::fromLatin1(local.data(), int(local.size()));
    if (const QString *ns = namespaceOf(prefix))
        n.ns = *ns;
    else if (!prefix.empty())
        return false;
    for (const Attribute &a : m_attributes) {
        const QString *ns = a.prefix.empty() ? nullptr : namespaceOf(a.prefix);
        if (!a.prefix.empty() && !ns)
            return false;
        noteAttribute(n, QLatin1String(a.local.data(), int(a.local.size())), ns && !ns->isEmpty(), a.value);
    }
    m_out.open(std::move(n));
    if (empty) {
        m_out.close();
        m_namespaces.resize(scope);
    } else {
        m_open.push_back({name, scope});
    }
    return true;
}

bool QuickMarkup::endTag()
{
    std::string_view name, prefix, local;
    if (!qualifiedName(name, prefix, local))
        return false;
    spaces();
    if (!at('>') || m_open.empty() || m_open.back().name != name)
        return false;
    ++m_at;
    m_namespaces.resize(m_open.back().namespaces);
    m_open.pop_back();
    m_out.close();
    return true;
}

const QString *QuickMarkup::namespaceOf(std::string_view prefix) const
{
    for (auto it = m_namespaces.rbegin(); it != m_namespaces.rend(); ++it) {
        if (it->prefix == prefix)
            return &it->uri;
    }
    return nullptr;
}

// Text up to the next tag: runs of characters and the references between them.
bool QuickMarkup::text(const char *from, const char *to)
{
    while (from < to) {
        const char *amp = static_cast<const char *>(std::memchr(from, '&', size_t(to - from)));
        const char *runEnd = amp ? amp : to;
        if (runEnd > from) {
            QString run;
            if (!characters(from, runEnd, run))
                return false;
            m_out.characters(run);
        }
        if (!amp)
            break;
        const char *semicolon = static_cast<const char *>(std::memchr(amp, ';', size_t(to - amp)));
        if (!semicolon || !reference(std::string_view(amp + 1, size_t(semicolon - amp - 1))))
            return false;
        from = semicolon + 1;
    }
    return true;
}

// Text XML takes as it stands: no controls but tab and LF (a CR would become LF), no U+FFFE or
// U+FFFF, no "]]>". Whole blocks are looked at without a branch, which the compiler turns into
// vector code; only a block with a suspect character in it is looked at closely.
bool plainText(const QString &text)
{
    constexpr qsizetype Block = 32;
    const auto *s = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype from = 0; from < n; from += Block) {
        const qsizetype to = std::min(from + Block, n);
        if (to - from == Block) {
            unsigned suspect = 0;
            for (const char16_t c : std::u16string_view(s + from, Block))
                suspect |= unsigned(c < 0x20) | unsigned(c == u']') | unsigned(c >= 0xFFFE);
            if (!suspect)
                continue;
        }
        for (qsizetype i = from; i < to; ++i) {
            const char16_t c = s[i];
            if (c < 0x20 ? c != u'\t' && c != u'\n' : c >= 0xFFFE)
                return false;
            if (c == u']' && i + 2 < n && s[i + 1] == u']' && s[i + 2] == u'>')
                return false;
        }
    }
    return true;
}

// A run of UTF-8 text: decoded as QXmlStreamReader decodes, refused where it would fail.
bool QuickMarkup::characters(const char *from, const char *to, QString &decoded) const
{
    // The decoder drops a byte order mark at the start of what it is given; XML keeps it.
    if (to - from >= 3 && std::string_view(from, 3) == "\xEF\xBB\xBF")
        return false;
    static QTextCodec *const utf8 = QTextCodec::codecForMib(106);
    QTextDecoder decoder(utf8);
    decoded = decoder.toUnicode(from, int(to - from));
    return !decoder.hasFailure() && !decoder.needsMoreData() && plainText(decoded);
}

bool QuickMarkup::reference(std::string_view name)
{
    static const std::pair<std::string_view, char16_t> named[] = {
        {"lt", u'<'}, {"gt", u'>'}, {"amp", u'&'}, {"quot", u'"'}, {"apos", u'\''}};
    for (const auto &[entity, c] : named) {
        if (name == entity) {
            m_out.characters(QString(QChar(c)));
            return true;
        }
    }
    const bool hex = name.size() > 1 && name.substr(0, 2) == "#x";
    const std::string_view digits = name.substr(std::min<size_t>(name.size(), hex ? 2 : 1));
    if (name.empty() || name[0] != '#' || digits.empty() || digits.size() > 8)
        return false;
    bool ok = false;
    const uint code = QByteArray(digits.data(), int(digits.size())).toUInt(&ok, hex ? 16 : 10);
    // Only the characters XML takes as text without a second thought: no controls but tab and LF.
    const bool plain = code == 0x9 || code == 0xA || (code >= 0x20 && code <= 0xD7FF) ||
                       (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
    if (!ok || !plain || !std::all_of(digits.begin(), digits.end(), [hex](char c) {
            return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        }))
        return false;
    const char32_t ucs4 = code;
    m_out.characters(QString::fromUcs4(&ucs4, 1));
    return true;
}

// An attribute's value as it stands: references, controls and a "<" are left to the full reader,
// which would change or refuse them.
bool QuickMarkup::attributeValue(std::string_view raw, QString &value) const
{
    for (const char c : raw) {
        if (c == '<' || c == '&' || (c >= 0 && c < 0x20))
            return false;
    }
    return characters(raw.data(), raw.data() + raw.size(), value);
}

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

namespace {

std::optional<Message> readMessage(const QByteArray &xml, QString *error, bool quick)
{
    EnvelopeReader r;
    if (!r.read(xml, error, quick))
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

} // namespace

std::optional<Message> readMessage(const QByteArray &xml, QString *error)
{
    return readMessage(xml, error, true);
}

namespace detail {

std::optional<Message> readMessageByQt(const QByteArray &xml, QString *error)
{
    return readMessage(xml, error, false);
}

bool quickMarkupTakes(const QByteArray &xml)
{
    EnvelopeReader r;
    return QuickMarkup(xml, r).read();
}

} // namespace detail

} // namespace protocol::soap
