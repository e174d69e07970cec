/*
 * Measures how fast a lots response is parsed. It builds a reproducible response of a set size,
 * then times four passes over it: a bare memchr scan for '#' as a speed ceiling,
 * ResponseText::rows with a field count, three name lookups on every parsed row, and the naive
 * replace-and-split reading. Each pass keeps its best time and is reported in MB/s of QString
 * storage. With --quick the input is small and each pass runs once. The program ends with 1 when
 * the parser and the naive reading count different rows or fields.
 */
#include "NaiveResponse.h"
#include "ResponseText.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// Separates the fields within a row, while '#' ends a row, as the naive reading expects.
const QChar Del(0x7F);

// A lots list as the sale demands poll receives it: ~30 fields a row, Cyrillic names and places.
QString buildLotsResponse(qint64 targetBytes)
{
    // pick(n) draws an index below n, so the counts passed to pick (5, 4 and 3) must match the
    // lengths of these arrays.
    static const char *const goods[] = {"Сосна на корню", "Ель пиловочник", "Берёза фанерный кряж",
                                        "Осина балансы", "Дуб пиломатериалы обрезные"};
    static const char *const sellers[] = {"ГЛХУ \"Борисовский лесхоз\"", "ГЛХУ \"Пинский лесхоз\"",
                                          "ОАО \"Лесной двор\"", "ГЛХУ \"Глубокский опытный лесхоз\""};
    static const char *const places[] = {"Минская обл., Борисовский р-н, кв. 112",
                                         "Брестская обл., Пинский р-н, кв. 7",
                                         "Витебская обл., Глубокский р-н, кв. 54"};
    // A fixed seed makes every run build the same text, so timings from separate runs compare like
    // for like.
    QRandomGenerator rng(20250305);
    QString text;
    // QString stores 2 bytes per character, so half of targetBytes in characters; the extra room
    // covers the last row, which overshoots the target.
    text.reserve(int(targetBytes / 2) + 4096);
    int demand = 100000;
    // The check runs only between rows, so the text exceeds the target by at most one row.
    while (qint64(text.size()) * 2 < targetBytes) {
        const auto pick = [&](int n) { return int(rng.bounded(n)); };
        // Gives a start price from 20 to 519.75 in steps of 0.25.
        const double start = 20 + rng.bounded(2000) / 4.0;
        QStringList f;
        // Thirty fields per row; WOOD1 is the first word of a randomly drawn goods name.
        f << QStringLiteral("ID_DEMAND=%1").arg(++demand) << QStringLiteral("NUM_LOT=%1").arg(pick(500) + 1)
          << QStringLiteral("ID_SECTION=2") << QStringLiteral("ID_SESSION=57")
          << QStringLiteral("NAME_GOOD1=") + QString::fromUtf8(goods[pick(5)])
          << QStringLiteral("DIAMETER1=%1-%2").arg(12 + pick(10)).arg(24 + pick(20))
          << QStringLiteral("WOOD1=") + QString::fromUtf8(goods[pick(5)]).section(QLatin1Char(' '), 0, 0)
          << QStringLiteral("LOT_VALUE1=%1").arg(10 + pick(900))
          << QStringLiteral("START_PRICE1=%1").arg(start) << QStringLiteral("CUR_PRICE1=%1").arg(start * 1.05)
          << QStringLiteral("PRICE_STEP=%1").arg(start / 100) << QStringLiteral("ID_VALUTA=933")
          << QStringLiteral("VALUTA=BYN")
          << QStringLiteral("NAME_SELLER=") + QString::fromUtf8(sellers[pick(4)])
          << QStringLiteral("ID_FIRM=%1").arg(1000 + pick(300))
          << QStringLiteral("PLACE=") + QString::fromUtf8(places[pick(3)])
          << QStringLiteral("DATE_BEGIN=05.03.2025") << QStringLiteral("DATE_END=28.03.2025")
          << QStringLiteral("STAT_TERM=%1").arg(pick(3)) << QStringLiteral("DELIVERY_METHOD=%1").arg(pick(2))
          << QStringLiteral("COUNT_BIDS=%1").arg(pick(12)) << QStringLiteral("LEADING_BUYER=%1").arg(pick(2))
          << QStringLiteral("SELF_DEMAND=0") << QStringLiteral("STATE_DEMAND=%1").arg(1 + pick(4))
          << QStringLiteral("TIME_PERIOD=0:15:00") << QStringLiteral("ACT=%1").arg(pick(20))
          << QStringLiteral("ADD_INFORMATION=") + QString::fromUtf8("Вывозка до 30.04, разделка на месте")
          << QStringLiteral("NDS=20") << QStringLiteral("ID_GOOD1=%1").arg(1000 + pick(100))
          << QStringLiteral("UNIT=") + QString::fromUtf8("м³");
        text += f.join(Del);
        // Each row, the last one included, ends with '#', so neither reading meets a trailing
        // fragment.
        text += QLatin1Char('#');
    }
    return text;
}

struct Timing
{
    // Starts very high so the first run always replaces it.
    double bestSeconds = 1e300;
    // The value returned by the last run; it is printed and compared between the readings.
    qint64 check = 0;
};

// Keeps the fastest of the runs, which is the least disturbed by the rest of the machine.
Timing bestOf(int runs, const std::function<qint64()> &work)
{
    Timing t;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        t.check = work();
        t.bestSeconds = std::min(t.bestSeconds, timer.nsecsElapsed() / 1e9);
    }
    return t;
}

// Counts bytes equal to c. Over UTF-16 storage, any code unit with a byte equal to c matches, so
// the count can exceed the number of '#' characters; this pass measures scan speed, not rows.
qint64 memchrCount(const char *p, size_t n, char c)
{
    qint64 hits = 0;
    const char *end = p + n;
    while ((p = static_cast<const char *>(std::memchr(p, c, size_t(end - p)))) != nullptr) {
        ++hits;
        ++p;
    }
    return hits;
}

} // namespace

int main(int argc, char **argv)
{
    // --quick is recognised only as the first argument.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const qint64 targetBytes = quick ? 200 * 1024 : 10 * 1024 * 1024;
    const int runs = quick ? 1 : 9;
    const int naiveRuns = quick ? 1 : 3;

    const QString text = buildLotsResponse(targetBytes);
    // MB is decimal here: bytes divided by 1e6.
    const qint64 bytes = qint64(text.size()) * 2;
    const double mb = bytes / 1e6;
    std::printf("input: %d UTF-16 characters, %.2f MB of QString storage (2 bytes a character); "
                "MB/s below are of that storage\n",
                text.size(), mb);

    const Timing scan = bestOf(runs, [&] {
        return memchrCount(reinterpret_cast<const char *>(text.constData()), size_t(bytes), '#');
    });

    qint64 parsedFields = 0;
    // The timing covers splitting every row and counting its fields; parsedFields holds the totals
    // from the last run.
    const Timing parse = bestOf(runs, [&] {
        const auto r = protocol::ResponseText::rows(text);
        qint64 fields = 0;
        for (int i = 0; i < r.rowCount(); ++i)
            fields += r.row(i).fieldCount();
        parsedFields = fields;
        return qint64(r.rowCount());
    });

    // Parsed once outside the timing, so the lookup pass measures only value() calls.
    const auto parsed = protocol::ResponseText::rows(text);
    const Timing lookups = bestOf(runs, [&] {
        qint64 sum = 0;
        for (int i = 0; i < parsed.rowCount(); ++i) {
            const auto row = parsed.row(i);
            // The text holds CUR_PRICE1, but the second name is asked for in lower case; that
            // field adds to the sum only if value() ignores case.
            sum += row.value(QLatin1String("ID_DEMAND")).size() +
                   row.value(QLatin1String("cur_price1")).size() +
                   row.value(QLatin1String("NAME_SELLER")).size();
        }
        return sum;
    });

    qint64 naiveFields = 0;
    // Fewer runs than the other passes, since this reading is slower by design.
    const Timing naiveParse = bestOf(naiveRuns, [&] {
        const QStringList rows = naive::rows(text);
        qint64 fields = 0;
        for (const QString &row : rows)
            fields += naive::fields(row).size();
        naiveFields = fields;
        return qint64(rows.size());
    });

    // MB of storage per best second, so every pass is measured against the same input size.
    const auto rate = [&](const Timing &t) { return mb / t.bestSeconds; };
    std::printf("memchr '#' scan:          %9.1f MB/s  (%lld byte hits, best of %d)\n", rate(scan),
                static_cast<long long>(scan.check), runs);
    std::printf("ResponseText::rows:       %9.1f MB/s  (%lld rows, %lld fields, best of %d)\n", rate(parse),
                static_cast<long long>(parse.check), static_cast<long long>(parsedFields), runs);
    std::printf("3 lookups on every row:   %9.1f MB/s  (%.2f ms, best of %d)\n", rate(lookups),
                lookups.bestSeconds * 1e3, runs);
    std::printf("naive replace-and-split:  %9.1f MB/s  (%lld rows, %lld fields, best of %d)\n",
                rate(naiveParse), static_cast<long long>(naiveParse.check),
                static_cast<long long>(naiveFields), naiveRuns);
    // The first ratio shows how close the parser comes to the bare scan; the second shows its gain
    // over the naive reading.
    std::printf("parser / memchr: %.3f   parser / naive: %.1fx\n", rate(parse) / rate(scan),
                rate(parse) / rate(naiveParse));

    // A disagreement here means the differential test should have caught something.
    if (parse.check != naiveParse.check || parsedFields != naiveFields) {
        // The naive reading treats CR and LF as line breaks, so a mismatch can also come from such
        // characters inside the built text.
        std::fprintf(stderr, "parser and naive reading disagree on the row or field count\n");
        return 1;
    }
    return 0;
}
