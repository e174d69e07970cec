/*
 * Turns service records and date-times into text and back, and converts bytes and files to and
 * from Base64. Outgoing times are clamped to a fixed year range, and incoming date-time text is
 * parsed in either date order into a UTC date-time. Each Base64 function reports failure as false
 * with an error text and leaves its output untouched.
 */
#include "CryptoServiceTypes.h"

#include "Formats.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QString TCertificateInfo::CertSubjectName() const
{
    QString name = SubjectCommonName;
    // The organisation in brackets is added only when it is not empty.
    if (!SubjectOrganizationName.isEmpty())
        name += QStringLiteral(" (") + SubjectOrganizationName + QLatin1Char(')');
    return name + QStringLiteral(" на период с ") + ValidFrom.toString(platform::ShortDateFormat) +
           QStringLiteral(" по ") + ValidTo.toString(platform::ShortDateFormat) + QLatin1Char(' ') +
           IssuerCommonName;
}

namespace TTimeManager {

QString FormattedTimeForCS(const QDateTime &time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    // An invalid time or one before 2000 becomes the lowest value and a year from 2128 on becomes
    // the highest. Example: 2024-03-05 07:08:09 gives "2024-3-5T7:8:9Z".
    if (!time.isValid() || date.year() < 2000)
        return QStringLiteral("2000-1-1T0:0:0Z");
    if (date.year() >= 2128)
        return QStringLiteral("2127-12-31T23:59:59Z");
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(date.year())
        .arg(date.month())
        .arg(date.day())
        .arg(clock.hour())
        .arg(clock.minute())
        .arg(clock.second());
}

QDateTime ConvertDateTimeStringToTDateTime(const QString &text, const QString &dateFormat, bool *ok)
{
    *ok = true;
    QString s = text;
    // Only the first "T" becomes a space and one trailing "Z" is dropped, so text of just "Z" ends
    // up empty.
    const int t = s.indexOf(QLatin1Char('T'));
    if (t >= 0)
        s[t] = QLatin1Char(' ');
    if (s.endsWith(QLatin1Char('Z')))
        s.chop(1);
    // Empty text is the null date-time and keeps *ok true; text of only spaces is not empty, fails
    // the pattern and sets *ok to false.
    if (s.isEmpty())
        return {};

    // One to four digits per date part, an optional time of hours and minutes with optional
    // seconds and fraction: the shapes a date-time reader of the system takes.
    static const QRegularExpression shape(QStringLiteral(
        R"(^\s*(\d{1,4})-(\d{1,2})-(\d{1,4})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d{1,3}))?)?)?\s*$)"));
    const QRegularExpressionMatch m = shape.match(s);
    if (!m.hasMatch()) {
        *ok = false;
        return {};
    }
    // With "dd-mm-yyyy", "05-03-2024T10:15:30.5Z" gives day 5, month 3, year 2024.
    const bool dayFirst = dateFormat.startsWith(QLatin1String("dd"), Qt::CaseInsensitive);
    const int year = m.captured(dayFirst ? 3 : 1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(dayFirst ? 1 : 3).toInt();
    const QString msText = m.captured(7);
    // A short fraction is padded on the right, so ".5" is 500 ms, not 5.
    const int ms = msText.isEmpty() ? 0 : msText.leftJustified(3, QLatin1Char('0')).toInt();
    const QDate date(year, month, day);
    // Missing time parts capture empty text and read as 0, so a date alone means midnight.
    const QTime clock(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !clock.isValid()) {
        *ok = false;
        return {};
    }
    return QDateTime(date, clock, Qt::UTC);
}

} // namespace TTimeManager

namespace TBase64Converter {

bool EncodeMemoryStreamToBase64(const QByteArray &stream, QString &text, QString &error)
{
    // An empty stream is an error, so an empty file fails here too.
    if (stream.isEmpty()) {
        error = QStringLiteral("Ошибка при считывании потока");
        return false;
    }
    text = QString::fromLatin1(stream.toBase64());
    return true;
}

bool EncodeFileToBase64(const QString &fileName, QString &text, QString &error)
{
    // The existence check comes first so that a missing file gets its own message instead of the
    // read error.
    if (!QFileInfo(fileName).isFile()) {
        error = QStringLiteral("Файл ") + fileName + QStringLiteral(" не найден");
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Ошибка при считывании потока");
        return false;
    }
    return EncodeMemoryStreamToBase64(file.readAll(), text, error);
}

bool DecodeMemoryStreamFromBase64(const QByteArray &base64, QByteArray &stream, QString &error)
{
    // Line-broken (MIME) text is Base64 too.
    QByteArray compact = base64;
    // Spaces, CR, LF and tabs are removed before the strict decode; any other stray character
    // makes the decode fail.
    compact.replace(' ', QByteArray()).replace('\r', QByteArray()).replace('\n', QByteArray());
    compact.replace('\t', QByteArray());
    const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        error = QStringLiteral("Тип ошибки EBase64Error: Текст не является корректной записью Base64");
        return false;
    }
    stream = decoded.decoded;
    return true;
}

} // namespace TBase64Converter
