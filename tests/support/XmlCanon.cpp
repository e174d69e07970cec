/*
 * Streams the document through QXmlStreamReader and writes each element as "<{uri}name attrs>" and
 * its end as "</>". Attributes are written as sorted "{uri}name=value". A stack of prefix-to-URI
 * scopes, pushed at each start and popped at each end, lets prefixed values of attributes named
 * type be resolved. Text is buffered until the next tag so that runs of pure whitespace can be
 * dropped. Any parse error replaces the whole result with the error text.
 */
#include "XmlCanon.h"

#include <QHash>
#include <QStringList>
#include <QXmlStreamReader>
#include <vector>

namespace testsupport {

QString canonicalXml(const QByteArray &xml)
{
    QXmlStreamReader r(xml);
    // Starts with one empty base scope, so lookups always have a stack to walk.
    std::vector<QHash<QString, QString>> scopes{{}};
    QString out;
    QString pendingText;
    // Searches the innermost scope first. With xsd bound to U, "xsd:string" becomes "{U}string".
    // An unprefixed value looks up the empty prefix, and an unbound prefix leaves the text as it
    // was.
    auto resolve = [&](const QString &qname) {
        const int colon = qname.indexOf(QLatin1Char(':'));
        const QString prefix = colon < 0 ? QString() : qname.left(colon);
        for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
            if (it->contains(prefix))
                return QLatin1Char('{') + it->value(prefix) + QLatin1Char('}') + qname.mid(colon + 1);
        }
        return qname;
    };
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Text before a child element is kept only if it holds something besides whitespace.
            if (!pendingText.trimmed().isEmpty())
                out += pendingText;
            pendingText.clear();
            QHash<QString, QString> scope;
            for (const auto &d : r.namespaceDeclarations())
                scope.insert(d.prefix().toString(), d.namespaceUri().toString());
            scopes.push_back(scope);
            QStringList attrs;
            for (const auto &a : r.attributes()) {
                QString value = a.value().toString();
                if (a.name() == QLatin1String("type"))
                    value = resolve(value);
                attrs << QStringLiteral("{%1}%2=%3").arg(a.namespaceUri(), a.name(), value);
            }
            attrs.sort();
            out +=
                QStringLiteral("<{%1}%2 %3>").arg(r.namespaceUri(), r.name(), attrs.join(QLatin1Char(' ')));
            break;
        }
        case QXmlStreamReader::Characters:
            pendingText += r.text();
            break;
        case QXmlStreamReader::EndElement:
            // At an end tag, whitespace-only text is dropped and any other text is written out.
            out += pendingText.trimmed().isEmpty() && !pendingText.isEmpty() ? QString() : pendingText;
            pendingText.clear();
            out += QStringLiteral("</>");
            scopes.pop_back();
            break;
        default:
            break;
        }
    }
    if (r.hasError())
        return QStringLiteral("XML error: ") + r.errorString();
    return out;
}

} // namespace testsupport
