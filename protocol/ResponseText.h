#pragma once

#include <QDate>
#include <QString>
#include <QStringView>
#include <vector>

// The one reader of response texts: rows closed by "#", fields separated by DEL.
// Parsing records offsets into the text once; lookups never copy or rescan the text.
namespace protocol {

class ResponseText;

class ResponseRow
{
public:
    int fieldCount() const { return m_end - m_begin; }
    // Name and value of the i-th field; a field without "=" has an empty name.
    QStringView fieldName(int i) const;
    QStringView fieldValue(int i) const;
    // The whole field as it stands between its separators.
    QStringView fieldText(int i) const;

    // First field whose name matches without regard to case; empty when missing.
    QStringView value(QStringView name) const;
    QStringView value(QLatin1String name) const;
    bool contains(QLatin1String name) const { return find(name) >= 0; }

    QString text(QLatin1String name) const { return value(name).toString(); }
    qint64 integer(QLatin1String name, qint64 fallback) const;
    double fraction(QLatin1String name, double fallback = 0) const;
    // Trimmed and cut to its last 8 characters (hh:mm:ss).
    QString timeText(QLatin1String name) const;
    // A date field; invalid when missing or no date (see parseDate).
    QDate date(QLatin1String name) const;

private:
    friend class ResponseText;
    ResponseRow(const ResponseText *owner, int begin, int end) : m_owner(owner), m_begin(begin), m_end(end) {}
    int find(QLatin1String name) const;
    int find(QStringView name) const;
    template <typename Name>
    int findName(const Name &name) const;

    const ResponseText *m_owner;
    int m_begin;
    int m_end;
};

class ResponseText
{
public:
    ResponseText() = default;
    // Row split: "#", CR, LF and CR LF end a row.
    static ResponseText rows(QString text);
    // One-row answers: "#" and DEL both separate fields, the first occurrence of a name wins.
    static ResponseText flat(QString text);

    int rowCount() const { return m_rowStarts.empty() ? 0 : int(m_rowStarts.size()) - 1; }
    bool isEmpty() const { return rowCount() == 0; }
    // Out-of-range rows read as empty rows.
    ResponseRow row(int i) const;
    // The whole of a flat parse (also usable on a row parse: its first row).
    ResponseRow fields() const { return row(0); }
    const QString &source() const { return m_text; }

    // Where a field lies in source(); public only for the scanning code.
    struct Field
    {
        int begin;  // start of the field in m_text
        int equals; // offset of the first "=", or -1
        int end;
    };

private:
    friend class ResponseRow;
    void parse(bool flat);

    QString m_text;
    std::vector<Field> m_fields;
    std::vector<int> m_rowStarts; // index into m_fields; one extra entry closes the last row
};

namespace detail {
// The AVX2 scan is taken when the processor has it; used by tests to run the portable scan as well.
bool wideScanAvailable();
void setWideScanEnabled(bool enabled);
} // namespace detail

// Parses an integer the way every reader does: surrounding blanks allowed, anything else falls back.
qint64 parseInteger(QStringView text, qint64 fallback);
double parseFraction(QStringView text, double fallback = 0);
// A number read back from the screen: "," becomes "." and blanks go ("1 234,50" is 1234.5).
double parseDisplayedNumber(const QString &text, double fallback = 0);
// Shown form of a hh:mm:ss text: a "0" in front when it is shorter than 8 characters.
QString displayTimeText(const QString &time);
// Trimmed, last 8 characters kept.
QString timeFieldText(QStringView raw);
// A date as servers write it: "dd.MM.yyyy", with or without leading zeros ("1.2.2027"), or
// "yyyy-MM-dd", either with a time part after it; invalid for anything else.
QDate parseDate(QStringView text);

// Names of numbered groups: NAME_GOOD + 1 -> NAME_GOOD1.
QString numberedName(QLatin1String base, int number);

} // namespace protocol
