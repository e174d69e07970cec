#include "ResponseText.h"

#include <QLocale>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace protocol {

namespace {

constexpr char16_t Del = 0x7F;

inline bool isSpecial(char16_t c)
{
    return c == u'#' || c == Del || c == u'\r' || c == u'\n' || c == u'=';
}

// Returns the index of the next character in [i, n) that is "#", DEL, CR, LF or "=".
inline int nextSpecial(const char16_t *s, int i, int n)
{
#if defined(__SSE2__)
    const __m128i hash = _mm_set1_epi16(u'#');
    const __m128i del = _mm_set1_epi16(Del);
    const __m128i cr = _mm_set1_epi16(u'\r');
    const __m128i lf = _mm_set1_epi16(u'\n');
    const __m128i eq = _mm_set1_epi16(u'=');
    while (i + 8 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, hash), _mm_cmpeq_epi16(v, del)),
                                         _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf)),
                                                      _mm_cmpeq_epi16(v, eq)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask)
            return i + (__builtin_ctz(unsigned(mask)) >> 1);
        i += 8;
    }
#endif
    while (i < n && !isSpecial(s[i]))
        ++i;
    return i;
}

inline char16_t foldAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

template <typename Name>
bool sameName(QStringView fieldName, const Name &name)
{
    if (fieldName.size() != name.size())
        return false;
    for (int i = 0; i < fieldName.size(); ++i) {
        const char16_t a = fieldName[i].unicode();
        const char16_t b = QChar(name[i]).unicode();
        if (a == b)
            continue;
        if (a < 128 && b < 128) {
            if (foldAscii(a) != foldAscii(b))
                return false;
        } else if (QChar(a).toCaseFolded() != QChar(b).toCaseFolded()) {
            return false;
        }
    }
    return true;
}

} // namespace

ResponseText ResponseText::rows(QString text)
{
    ResponseText r;
    r.m_text = std::move(text);
    r.parse(false);
    return r;
}

ResponseText ResponseText::flat(QString text)
{
    ResponseText r;
    r.m_text = std::move(text);
    r.parse(true);
    return r;
}

void ResponseText::parse(bool flat)
{
    const auto *s = reinterpret_cast<const char16_t *>(m_text.constData());
    const int n = m_text.size();
    m_fields.clear();
    m_rowStarts.clear();
    m_fields.reserve(size_t(n / 12) + 1);
    m_rowStarts.reserve(flat ? 2 : size_t(n / 256) + 2);
    m_rowStarts.push_back(0);

    // Same results as replacing the separators by line breaks and splitting into lines:
    // an empty piece after the last break of a row (or of the text) is not an item.
    int lineBegin = 0;
    int fieldBegin = 0;
    int equals = -1;
    int i = 0;
    while ((i = nextSpecial(s, i, n)) < n) {
        const char16_t c = s[i];
        if (c == u'=') {
            if (equals < 0)
                equals = i;
            ++i;
            continue;
        }
        const bool rowBreak = !flat && c != Del;
        if (!rowBreak || i > fieldBegin)
            m_fields.push_back({fieldBegin, equals, i});
        if (rowBreak)
            m_rowStarts.push_back(int(m_fields.size()));
        i += (c == u'\r' && i + 1 < n && s[i + 1] == u'\n') ? 2 : 1;
        fieldBegin = i;
        equals = -1;
        if (rowBreak)
            lineBegin = i;
    }
    if (flat) {
        if (n > fieldBegin)
            m_fields.push_back({fieldBegin, equals, n});
        m_rowStarts.push_back(int(m_fields.size()));
        return;
    }
    if (n > lineBegin) {
        if (n > fieldBegin)
            m_fields.push_back({fieldBegin, equals, n});
        m_rowStarts.push_back(int(m_fields.size()));
    }
}

ResponseRow ResponseText::row(int i) const
{
    if (i < 0 || i >= rowCount())
        return ResponseRow(this, 0, 0);
    return ResponseRow(this, m_rowStarts[size_t(i)], m_rowStarts[size_t(i) + 1]);
}

QStringView ResponseRow::fieldName(int i) const
{
    const auto &f = m_owner->m_fields[size_t(m_begin + i)];
    if (f.equals < 0)
        return {};
    return QStringView(m_owner->m_text).mid(f.begin, f.equals - f.begin);
}

QStringView ResponseRow::fieldValue(int i) const
{
    const auto &f = m_owner->m_fields[size_t(m_begin + i)];
    if (f.equals < 0)
        return {};
    return QStringView(m_owner->m_text).mid(f.equals + 1, f.end - f.equals - 1);
}

int ResponseRow::find(QLatin1String name) const
{
    const QString &text = m_owner->m_text;
    for (int i = m_begin; i < m_end; ++i) {
        const auto &f = m_owner->m_fields[size_t(i)];
        if (f.equals < 0)
            continue;
        if (sameName(QStringView(text).mid(f.begin, f.equals - f.begin), name))
            return i - m_begin;
    }
    return -1;
}

int ResponseRow::find(QStringView name) const
{
    const QString &text = m_owner->m_text;
    for (int i = m_begin; i < m_end; ++i) {
        const auto &f = m_owner->m_fields[size_t(i)];
        if (f.equals < 0)
            continue;
        if (sameName(QStringView(text).mid(f.begin, f.equals - f.begin), name))
            return i - m_begin;
    }
    return -1;
}

QStringView ResponseRow::value(QLatin1String name) const
{
    const int i = find(name);
    return i < 0 ? QStringView() : fieldValue(i);
}

QStringView ResponseRow::value(QStringView name) const
{
    const int i = find(name);
    return i < 0 ? QStringView() : fieldValue(i);
}

qint64 ResponseRow::integer(QLatin1String name, qint64 fallback) const
{
    return parseInteger(value(name), fallback);
}

double ResponseRow::fraction(QLatin1String name, double fallback) const
{
    return parseFraction(value(name), fallback);
}

QString ResponseRow::timeText(QLatin1String name) const
{
    return timeFieldText(value(name));
}

qint64 parseInteger(QStringView text, qint64 fallback)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? v : fallback;
}

double parseFraction(QStringView text, double fallback)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok ? v : fallback;
}

double parseDisplayedNumber(const QString &text, double fallback)
{
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    t.remove(QLatin1Char(' '));
    t.remove(QChar(0x00A0));
    return parseFraction(t, fallback);
}

QString timeFieldText(QStringView raw)
{
    const QStringView t = raw.trimmed();
    return (t.size() > 8 ? t.right(8) : t).toString();
}

QString displayTimeText(const QString &time)
{
    return time.size() < 8 ? QLatin1Char('0') + time : time;
}

QString numberedName(QLatin1String base, int number)
{
    return base + QString::number(number);
}

} // namespace protocol
