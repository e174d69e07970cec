#pragma once

#include <QByteArray>
#include <QString>

namespace testsupport {

// A canonical text of an XML document for structural comparison: namespace URIs instead of
// prefixes (also inside xsi:type values), attributes sorted, namespace declarations and
// whitespace between elements dropped.
QString canonicalXml(const QByteArray &xml);

} // namespace testsupport
