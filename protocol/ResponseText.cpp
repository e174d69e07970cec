/*
 * Parses response text once into a table of field offsets and reads fields back by name without
 * copying. parse picks a scanner for each call: AVX2 when the processor has it and tests have not
 * turned it off, otherwise SSE2 on x86, otherwise a plain loop. All three yield bit masks of "=",
 * DEL and row-break characters for each 64-character block, which scanText turns into Field
 * records and row start indices. A ResponseRow is a range of those fields plus a pointer to its
 * ResponseText, so it must not outlive that object. Free functions convert field values into
 * integers, fractions, dates and time texts.
 */
#include "ResponseText.h"

#include <QLocale>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Gates both vector scanners; other targets use PortableMasks only.
#define TIMBERDESK_X86 1
#endif

namespace protocol {

namespace {

constexpr char16_t Del = 0x7F;

// One bit per character of a 32-character half block.
struct HalfMasks
{
    // Bit i is set when character i of the half block is "=".
    uint32_t equals;
    uint32_t del;
    uint32_t rowBreak; // "#", CR and LF
};

// One bit per character of a 64-character block; blocks this long keep the loop exits few.
struct BlockMasks
{
    uint64_t equals;
    uint64_t del;
    uint64_t rowBreak;
};

constexpr int BlockSize = 64;

template <class Masks>
inline BlockMasks blockMasks(const char16_t *s)
{
    // The first 32 characters fill bits 0 to 31 and the next 32 fill bits 32 to 63, so bit k
    // always stands for character base + k.
    const HalfMasks lo = Masks::at(s);
    const HalfMasks hi = Masks::at(s + 32);
    return {lo.equals | uint64_t(hi.equals) << 32, lo.del | uint64_t(hi.del) << 32,
            lo.rowBreak | uint64_t(hi.rowBreak) << 32};
}

struct PortableMasks
{
    static HalfMasks at(const char16_t *s)
    {
        HalfMasks m{0, 0, 0};
        // Same masks as the vector versions, built one character at a time.
        for (int i = 0; i < 32; ++i) {
            const char16_t c = s[i];
            m.equals |= uint32_t(c == u'=') << i;
            m.del |= uint32_t(c == Del) << i;
            m.rowBreak |= uint32_t(c == u'#' || c == u'\r' || c == u'\n') << i;
        }
        return m;
    }
};

#if defined(TIMBERDESK_X86)
struct Sse2Masks
{
    // The four vectors hold 8 characters each. cmpeq sets an equal character to 0xFFFF;
    // packs_epi16 saturates that to one 0xFF byte; movemask takes the top bit of each byte. Each
    // pack covers 16 characters, and the two results are joined into 32 bits.
    static uint32_t match(const __m128i v[4], __m128i c)
    {
        const uint32_t lo =
            uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(v[0], c), _mm_cmpeq_epi16(v[1], c))));
        const uint32_t hi =
            uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(v[2], c), _mm_cmpeq_epi16(v[3], c))));
        return lo | (hi << 16);
    }
    static HalfMasks at(const char16_t *s)
    {
        // Unaligned loads, since the text has no alignment guarantee.
        const auto *p = reinterpret_cast<const __m128i *>(s);
        const __m128i v[4] = {_mm_loadu_si128(p), _mm_loadu_si128(p + 1), _mm_loadu_si128(p + 2),
                              _mm_loadu_si128(p + 3)};
        return {match(v, _mm_set1_epi16(u'=')), match(v, _mm_set1_epi16(Del)),
                match(v, _mm_set1_epi16(u'#')) | match(v, _mm_set1_epi16(u'\r')) |
                    match(v, _mm_set1_epi16(u'\n'))};
    }
};

struct Avx2Masks
{
    // After packs the quadwords hold characters a0-7, b0-7, a8-15 and b8-15; the order 0xD8 picks
    // quadwords 0, 2, 1, 3.
    __attribute__((target("avx2"))) static uint32_t bits(__m256i a, __m256i b)
    {
        // packs interleaves the 128-bit lanes; the permute puts the 32 characters back in order.
        return uint32_t(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8)));
    }
    __attribute__((target("avx2"))) static __m256i isRowBreak(__m256i v)
    {
        // A row break is any of "#", CR or LF; these three share one mask.
        return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi16(v, _mm256_set1_epi16(u'#')),
                                               _mm256_cmpeq_epi16(v, _mm256_set1_epi16(u'\r'))),
                               _mm256_cmpeq_epi16(v, _mm256_set1_epi16(u'\n')));
    }
    __attribute__((target("avx2"))) static HalfMasks at(const char16_t *s)
    {
        const auto *p = reinterpret_cast<const __m256i *>(s);
        // a holds characters 0 to 15 and b holds 16 to 31.
        const __m256i a = _mm256_loadu_si256(p);
        const __m256i b = _mm256_loadu_si256(p + 1);
        const __m256i eq = _mm256_set1_epi16(u'=');
        const __m256i del = _mm256_set1_epi16(Del);
        return {bits(_mm256_cmpeq_epi16(a, eq), _mm256_cmpeq_epi16(b, eq)),
                bits(_mm256_cmpeq_epi16(a, del), _mm256_cmpeq_epi16(b, del)),
                bits(isRowBreak(a), isRowBreak(b))};
    }
};
#endif

// Read only when a parse starts, so switching it never affects a parse already running; relaxed
// order is enough for a plain on/off switch.
std::atomic<bool> wideScanEnabled{true};

inline char16_t foldAscii(char16_t c)
{
    // Maps ASCII lowercase to uppercase: 'a' (97) becomes 'A' (65).
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

template <typename Name>
bool sameName(QStringView fieldName, const Name &name)
{
    // Sizes are compared first and each UTF-16 unit is folded on its own, so names of different
    // lengths never match.
    if (fieldName.size() != name.size())
        return false;
    for (int i = 0; i < fieldName.size(); ++i) {
        const char16_t a = fieldName[i].unicode();
        const char16_t b = QChar(name[i]).unicode();
        if (a == b)
            continue;
        // ASCII takes the cheap fold; other characters go through Qt's case folding.
        if (a < 128 && b < 128) {
            if (foldAscii(a) != foldAscii(b))
                return false;
        } else if (QChar(a).toCaseFolded() != QChar(b).toCaseFolded()) {
            return false;
        }
    }
    return true;
}

// Same results as replacing the separators by line breaks and splitting into lines: "#", DEL, CR, LF and
// CR LF each end a piece, and an empty piece after the last break of a row (or of the text) is not an item.
template <class Masks, bool Flat>
inline void scanText(const char16_t *s, int n, std::vector<ResponseText::Field> &fields,
                     std::vector<int> &rowStarts)
{
    // fieldBegin starts the open field, equals is its first "=" or -1, and lineBegin starts the
    // current row (used only in row mode).
    int fieldBegin = 0;
    int equals = -1;
    int lineBegin = 0;

    const auto block = [&](const BlockMasks &m, int base) {
        // Every DEL, "#", CR and LF is a break candidate; they are taken lowest bit first, which
        // is text order.
        uint64_t breaks = m.del | m.rowBreak;
        while (breaks) {
            const int off = __builtin_ctzll(breaks);
            breaks &= breaks - 1;
            const int p = base + off;
            // A CR followed by LF already moved fieldBegin past the LF, even when the LF opens the
            // next block.
            if (p < fieldBegin)
                continue; // the LF of a CR LF pair
            if (equals < 0) {
                // The mask keeps only bits at or after fieldBegin; here fieldBegin <= p, so the
                // shift stays below 64.
                const uint64_t from = fieldBegin > base ? ~0ull << (fieldBegin - base) : ~0ull;
                // Bits below off limit the search to this field, so the first "=" before the break
                // is taken.
                const uint64_t hits = m.equals & from & ((1ull << off) - 1);
                if (hits)
                    equals = base + __builtin_ctzll(hits);
            }
            // In flat mode every break separates fields; in row mode only DEL does, and "#", CR
            // and LF close the row.
            const bool rowBreak = !Flat && !((m.del >> off) & 1u);
            // A DEL always yields a field, even an empty one, but a row break yields one only when
            // text precedes it: "A=1␡#" gives a row with the single field "A=1", and a lone "#"
            // gives an empty row.
            if (!rowBreak || p > fieldBegin)
                fields.push_back({fieldBegin, equals, p});
            // The current field count becomes the first field index of the next row.
            if (rowBreak)
                rowStarts.push_back(int(fields.size()));
            // For "A=1\r\nB=2" the CR at 3 sets next to 5, which skips the LF.
            const int next = p + 1 + (s[p] == u'\r' && p + 1 < n && s[p + 1] == u'\n');
            fieldBegin = next;
            equals = -1;
            if (rowBreak)
                lineBegin = next;
        }
        // A "=" after the last break of the block belongs to the field still open.
        if (equals < 0 && fieldBegin < base + BlockSize) {
            const uint64_t from = fieldBegin > base ? ~0ull << (fieldBegin - base) : ~0ull;
            const uint64_t hits = m.equals & from;
            if (hits)
                equals = base + __builtin_ctzll(hits);
        }
    };

    int base = 0;
    // Only whole blocks are loaded straight from the text.
    for (; base + BlockSize <= n; base += BlockSize)
        block(blockMasks<Masks>(s + base), base);
    if (base < n) {
        // The tail goes through a padded copy so that no load reads past the text.
        char16_t tail[BlockSize];
        // Blanks match none of the masks, so the padding adds no bits. Positions stay relative to
        // base, and the CR LF check at 377 still reads the real text.
        std::fill(std::begin(tail), std::end(tail), u' ');
        std::copy(s + base, s + n, tail);
        block(blockMasks<Masks>(tail), base);
    }

    // A flat parse always closes its one row, so rowCount is 1 even for empty text.
    if (Flat) {
        if (n > fieldBegin)
            fields.push_back({fieldBegin, equals, n});
        rowStarts.push_back(int(fields.size()));
    } else if (n > lineBegin) {
        if (n > fieldBegin)
            fields.push_back({fieldBegin, equals, n});
        rowStarts.push_back(int(fields.size()));
    }
}

template <class Masks>
void scanWith(bool flat, const char16_t *s, int n, std::vector<ResponseText::Field> &fields,
              std::vector<int> &rowStarts)
{
    // The mode becomes a template argument here, so the inner loop tests a constant.
    if (flat)
        scanText<Masks, true>(s, n, fields, rowStarts);
    else
        scanText<Masks, false>(s, n, fields, rowStarts);
}

#if defined(TIMBERDESK_X86)
// flatten pulls the scan into this function so that the AVX2 loads are inlined with it.
__attribute__((target("avx2"), flatten)) void scanAvx2(bool flat, const char16_t *s, int n,
                                                       std::vector<ResponseText::Field> &fields,
                                                       std::vector<int> &rowStarts)
{
    scanWith<Avx2Masks>(flat, s, n, fields, rowStarts);
}

bool cpuHasAvx2()
{
    // The processor is asked once; static initialisation is thread-safe.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

} // namespace

namespace detail {

bool wideScanAvailable()
{
#if defined(TIMBERDESK_X86)
    return cpuHasAvx2();
#else
    return false;
#endif
}

void setWideScanEnabled(bool enabled)
{
    wideScanEnabled.store(enabled, std::memory_order_relaxed);
}

} // namespace detail

void ResponseText::parse(bool flat)
{
    // QChar is one 16-bit unit, so the string's buffer can be read as char16_t.
    const auto *s = reinterpret_cast<const char16_t *>(m_text.constData());
    const int n = m_text.size();
    m_fields.clear();
    m_rowStarts.clear();
    // These capacities are only estimates; they change how often memory is allocated, not the
    // result.
    m_fields.reserve(size_t(n / 12) + 1);
    m_rowStarts.reserve(flat ? 2 : size_t(n / 256) + 2);
    // The leading 0 lets row i span m_rowStarts[i] up to m_rowStarts[i + 1].
    m_rowStarts.push_back(0);
#if defined(TIMBERDESK_X86)
    if (cpuHasAvx2() && wideScanEnabled.load(std::memory_order_relaxed))
        scanAvx2(flat, s, n, m_fields, m_rowStarts);
    else
        scanWith<Sse2Masks>(flat, s, n, m_fields, m_rowStarts);
#else
    scanWith<PortableMasks>(flat, s, n, m_fields, m_rowStarts);
#endif
}

// The text is moved in before parsing because every Field offset points into m_text.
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

ResponseRow ResponseText::row(int i) const
{
    // Out-of-range rows use the empty range 0..0, so fieldCount is 0 and every lookup misses.
    if (i < 0 || i >= rowCount())
        return ResponseRow(this, 0, 0);
    return ResponseRow(this, m_rowStarts[size_t(i)], m_rowStarts[size_t(i) + 1]);
}

QStringView ResponseRow::fieldName(int i) const
{
    const auto &f = m_owner->m_fields[size_t(m_begin + i)];
    if (f.equals < 0)
        return {};
    // For the field "A=1" with begin 0, equals 1 and end 3 the name is mid(0, 1), "A", and the
    // value at 515 is mid(2, 1), "1".
    return QStringView(m_owner->m_text).mid(f.begin, f.equals - f.begin);
}

QStringView ResponseRow::fieldValue(int i) const
{
    const auto &f = m_owner->m_fields[size_t(m_begin + i)];
    if (f.equals < 0)
        return {};
    return QStringView(m_owner->m_text).mid(f.equals + 1, f.end - f.equals - 1);
}

QStringView ResponseRow::fieldText(int i) const
{
    const auto &f = m_owner->m_fields[size_t(m_begin + i)];
    return QStringView(m_owner->m_text).mid(f.begin, f.end - f.begin);
}

template <typename Name>
int ResponseRow::findName(const Name &name) const
{
    const QString &text = m_owner->m_text;
    // Linear search through this row only; the first match wins and its index is relative to the
    // row.
    for (int i = m_begin; i < m_end; ++i) {
        const auto &f = m_owner->m_fields[size_t(i)];
        // Fields without "=" can never be found by name.
        if (f.equals < 0)
            continue;
        if (sameName(QStringView(text).mid(f.begin, f.equals - f.begin), name))
            return i - m_begin;
    }
    return -1;
}

int ResponseRow::find(QLatin1String name) const
{
    return findName(name);
}

int ResponseRow::find(QStringView name) const
{
    return findName(name);
}

QStringView ResponseRow::value(QLatin1String name) const
{
    const int i = find(name);
    // A missing name gives a null view, and the readers below then return their fallback, since an
    // empty text parses as no number.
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

QDate ResponseRow::date(QLatin1String name) const
{
    return parseDate(value(name));
}

QDate parseDate(QStringView text)
{
    // Examples: "2027-02-01T10:00:00" becomes "2027-02-01" and "01.02.2027 10:00" becomes
    // "01.02.2027".
    QString day = text.trimmed().toString();
    // The time part after a blank, or after the "T" of the ISO form, is no part of the date.
    const int blank = day.indexOf(QLatin1Char(' '));
    if (blank > 0)
        day.truncate(blank);
    if (day.contains(QLatin1Char('-')) && day.contains(QLatin1Char('T')))
        day.truncate(day.indexOf(QLatin1Char('T')));
    // With one-letter day and month, "1.2.2027" and "01.02.2027" both parse; the first valid
    // format wins.
    for (const QString &format : {QStringLiteral("d.M.yyyy"), QStringLiteral("yyyy-M-d")}) {
        const QDate date = QDate::fromString(day, format);
        if (date.isValid())
            return date;
    }
    return {};
}

qint64 parseInteger(QStringView text, qint64 fallback)
{
    bool ok = false;
    // Base 10; an overflow or any stray character clears ok, and the fallback is returned.
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? v : fallback;
}

double parseFraction(QStringView text, double fallback)
{
    // The C locale would take "," as digit grouping; here "1,234" is no number, nor are "inf" and "nan".
    static const QLocale strict = [] {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        return c;
    }();
    bool ok = false;
    const double v = strict.toDouble(text.trimmed(), &ok);
    // Any non-finite result also falls back.
    return ok && std::isfinite(v) ? v : fallback;
}

double parseDisplayedNumber(const QString &text, double fallback)
{
    QString t = text;
    // The comma is replaced before blanks go, so "12 000,5" becomes "12000.5", while "1.234,5"
    // becomes "1.234.5" and falls back.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    t.remove(QLatin1Char(' '));
    // Non-breaking spaces are removed too, as some displays use them to group digits.
    t.remove(QChar(0x00A0));
    return parseFraction(t, fallback);
}

QString timeFieldText(QStringView raw)
{
    const QStringView t = raw.trimmed();
    // "2027-02-01 10:05:07" gives "10:05:07"; shorter text is kept whole.
    return (t.size() > 8 ? t.right(8) : t).toString();
}

QString displayTimeText(const QString &time)
{
    // Adds one "0" only: "9:05:07", as formatTime writes it, becomes "09:05:07".
    return time.size() < 8 ? QLatin1Char('0') + time : time;
}

QString numberedName(QLatin1String base, int number)
{
    return base + QString::number(number);
}

} // namespace protocol
