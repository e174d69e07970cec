#include "FuzzSupport.h"
#include "ResponseText.h"

using protocol::ResponseText;

// The first byte picks the reading (rows or flat) and the scan (wide or portable); the rest is the
// text. Every field of every row is read the ways the readers read them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), int(size - 1));
    protocol::detail::setWideScanEnabled(mode & 2);
    const ResponseText r = (mode & 1) ? ResponseText::flat(text) : ResponseText::rows(text);
    quint64 sink = 0; // unsigned: the parsed numbers may add up past any range
    for (int i = -1; i <= r.rowCount(); ++i) {
        const protocol::ResponseRow row = r.row(i);
        for (int f = 0; f < row.fieldCount(); ++f) {
            const QStringView name = row.fieldName(f);
            sink += row.fieldValue(f).size() + row.fieldText(f).size();
            sink += row.value(name).size();
            sink += protocol::parseInteger(row.fieldValue(f), 0);
            sink += qint64(protocol::parseFraction(row.fieldValue(f)) != 0);
            sink += protocol::parseDate(row.fieldValue(f)).isValid();
            sink += protocol::timeFieldText(row.fieldValue(f)).size();
        }
        sink += row.integer(QLatin1String("ID"), 0) + row.text(QLatin1String("NAME")).size();
        sink += row.date(QLatin1String("DATE")).isValid() + row.timeText(QLatin1String("TIME")).size();
        sink += row.fraction(QLatin1String("PRICE")) > 0;
    }
    sink += protocol::parseDisplayedNumber(text) > 0;
    sink += protocol::displayTimeText(text).size();
    protocol::detail::setWideScanEnabled(true);
    return sink == 42 ? 0 : 0;
}
