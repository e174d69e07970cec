/*
 * Implements the text records the signing code keeps about certificates. TCertInfo holds subject,
 * issuer and extension fields as lists of "name=value" lines and looks fields up by name.
 * TContainerInfo chooses which certificate bytes to use, and NormalizeCertificateOID maps
 * alternative OIDs to one canonical form. The Set...String methods split multi-line text into
 * these lists, and the Get...By... methods search them through valueOf.
 */
#include "CertificateRecords.h"

#include <QRegularExpression>
#include <utility>

namespace {

// Returns the text after the first line that starts with name= in any letter case; a missing field
// and an empty value both give an empty string.
QString valueOf(const QStringList &lines, const QString &name)
{
    const QString prefix = name + QLatin1Char('=');
    for (const QString &line : lines) {
        if (line.startsWith(prefix, Qt::CaseInsensitive))
            return line.mid(prefix.size());
    }
    return {};
}

// Splits on \n or \r\n and drops trailing empty lines, so "A=1\r\nB=2\n" gives ["A=1","B=2"];
// empty lines in the middle are kept.
QStringList splitLines(const QString &text)
{
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r?\n")));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// ---- TCertInfo ----

void TCertInfo::SetSubjectOIDString(const QString &text)
{
    SubjectOID = splitLines(text);
}
void TCertInfo::SetSubjectX500String(const QString &text)
{
    SubjectX500 = splitLines(text);
}
void TCertInfo::SetIssuerOIDString(const QString &text)
{
    IssuerOID = splitLines(text);
}
void TCertInfo::SetIssuerX500String(const QString &text)
{
    IssuerX500 = splitLines(text);
}
void TCertInfo::SetExtensionsOIDString(const QString &text)
{
    ExtensionsOID = splitLines(text);
}
QString TCertInfo::GetSubjectFieldByOIDName(const QString &name) const
{
    return valueOf(SubjectOID, name);
}
QString TCertInfo::GetSubjectFieldByX500Name(const QString &name) const
{
    return valueOf(SubjectX500, name);
}
QString TCertInfo::GetIssuerFieldByOIDName(const QString &name) const
{
    return valueOf(IssuerOID, name);
}
QString TCertInfo::GetIssuerFieldByX500Name(const QString &name) const
{
    return valueOf(IssuerX500, name);
}
QString TCertInfo::GetExtensionFieldByOIDName(const QString &name) const
{
    return valueOf(ExtensionsOID, name);
}

// Resets the listed fields; PublicKeyLength goes to 0 and both dates become invalid.
void TCertInfo::Clear()
{
    CertRawData.clear();
    SubjectOID.clear();
    SubjectX500.clear();
    IssuerOID.clear();
    IssuerX500.clear();
    ExtensionsOID.clear();
    SubjectString.clear();
    IssuerString.clear();
    CertName.clear();
    SerialNumber.clear();
    PublicKey.clear();
    PublicKeySHA1.clear();
    PublicKeyLength = 0;
    ValidFrom = QDateTime();
    ValidTo = QDateTime();
}

// ---- TContainerInfo ----

TCertEncodedData TContainerInfo::CertData() const
{
    // Container data takes precedence over store data; when both are empty, the
    // default-constructed record is returned.
    TCertEncodedData d;
    if (!CertContData.isEmpty()) {
        d = {true, CertContName, CertContData, quint32(CertContData.size())};
    } else if (!CertStorData.isEmpty()) {
        d = {true, CertStorName, CertStorData, quint32(CertStorData.size())};
    }
    return d;
}

// Maps each alias on the left to the canonical OID on its right and returns any other text
// unchanged. ReadAttributeCertificate relies on this to file the 12656 variants and the form OIDs
// under one key each.
QString NormalizeCertificateOID(const QString &oid)
{
    static const std::pair<const char *, const char *> aliases[] = {
        {"1.3.6.1.4.1.12656.113.1", "1.3.6.1.4.1.12156.2.2.2.1"},
        {"1.3.6.1.4.1.12656.113.2", "1.3.6.1.4.1.12156.2.2.2.2"},
        {"1.3.6.1.4.1.12656.113.3", "1.3.6.1.4.1.12156.2.2.2.3"},
        {"1.3.6.1.4.1.12656.113.4.1", "1.3.6.1.4.1.12156.2.2.2.4"},
        {"1.3.6.1.4.1.12656.113.4.2", "1.3.6.1.4.1.12156.2.2.2.5"},
        {"1.3.6.1.4.1.12656.113.6", "1.3.6.1.4.1.12156.2.2.17"},
        {"1.3.6.1.4.1.12656.113.5", "1.3.6.1.4.1.12156.2.2.5"},
        {"1.2.643.6.3.1.2.2", "1.2.643.6.3.1.2.1"},
        {"1.2.643.6.3.1.2.3", "1.2.643.6.3.1.2.1"},
    };
    for (const auto &[alias, canonical] : aliases) {
        if (oid == QLatin1String(alias))
            return QLatin1String(canonical);
    }
    return oid;
}
