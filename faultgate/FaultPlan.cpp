/*
 * Reads the JSON fault plan into FaultWindows and formats windows and times for the log. parsePlan
 * walks the array and hands each item to readItem. readItem finds the fault kind in the kindNames
 * table, rejects keys that kind does not use, reads "from" and "to" with readTime, requires "to"
 * after "from", then reads the kind's numbers with readCount. The first bad item empties the plan
 * and sets an error that names it, counting from 1. clockText writes times in the same h:mm:ss
 * form that readTime accepts.
 */
#include "FaultPlan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringList>
#include <optional>

namespace faultgate {

namespace {

// One fault kind's name in the plan and the keys it accepts.
struct KindName
{
    FaultWindow::Kind kind;
    const char *name;
    QStringList keys; // besides from, to and fault
};

const QList<KindName> &kindNames()
{
    // Built once, on first use.
    static const QList<KindName> names = {
        {FaultWindow::Kind::Latency, "latency", {QStringLiteral("ms"), QStringLiteral("jitter")}},
        {FaultWindow::Kind::Cut, "cut", {QStringLiteral("bytes")}},
        {FaultWindow::Kind::Stall, "stall", {QStringLiteral("ms")}},
        {FaultWindow::Kind::Refuse, "refuse", {}},
    };
    return names;
}

// Returns nothing for any value that is neither a whole millisecond count in 0..1e12 nor a
// matching h:mm:ss string.
std::optional<qint64> readTime(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double ms = value.toDouble();
        if (ms < 0 || ms > 1e12 || ms != qint64(ms))
            return std::nullopt;
        return qint64(ms);
    }
    static const QRegularExpression clock(QStringLiteral("^(\\d+):([0-5]\\d):([0-5]\\d)(?:\\.(\\d{1,3}))?$"));
    const auto match = clock.match(value.toString());
    if (!value.isString() || !match.hasMatch())
        return std::nullopt;
    // The fraction is padded on the right to milliseconds: "1:02:03.5" gives ((1*60 + 2)*60 +
    // 3)*1000 + 500 = 3723500.
    const QString fraction = match.captured(4).leftJustified(3, QLatin1Char('0'));
    return ((match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong()) * 60 +
            match.captured(3).toLongLong()) *
               1000 +
           fraction.toLongLong();
}

// Writes a value for an error message: strings quoted, anything else as compact JSON.
QString shown(const QJsonValue &value)
{
    if (value.isString())
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    // Wraps the value in a one-element array so that any JSON value can be serialized, then strips
    // the brackets: 1.5 gives "[1.5]", then "1.5".
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// A whole number of at least `least`; the error text when it is not.
QString readCount(const QJsonObject &item, const QString &key, int least, int &into)
{
    if (!item.contains(key))
        return QStringLiteral("\"%1\" is missing").arg(key);
    const QJsonValue value = item.value(key);
    const double number = value.toDouble(-1);
    // The upper bound of 1e9 keeps the number within int.
    if (!value.isDouble() || number < least || number > 1e9 || number != int(number))
        return QStringLiteral("\"%1\" must be a whole number of at least %2, not %3")
            .arg(key)
            .arg(least)
            .arg(shown(value));
    into = int(number);
    return {};
}

QString readItem(const QJsonValue &value, FaultWindow &window)
{
    if (!value.isObject())
        return QStringLiteral("not an object");
    const QJsonObject item = value.toObject();
    if (!item.contains(QStringLiteral("fault")))
        return QStringLiteral("\"fault\" is missing");
    // A "fault" that is not a string reads as empty and so is reported as an unknown fault.
    const QString faultName = item.value(QStringLiteral("fault")).toString();
    const KindName *kind = nullptr;
    for (const KindName &k : kindNames()) {
        if (faultName == QLatin1String(k.name))
            kind = &k;
    }
    if (!kind)
        return QStringLiteral("unknown fault %1 (latency, cut, stall or refuse)")
            .arg(shown(item.value(QStringLiteral("fault"))));
    window.kind = kind->kind;
    // Any key outside from, to, fault and the kind's own keys makes the item an error.
    for (auto it = item.begin(); it != item.end(); ++it) {
        const QString key = it.key();
        if (key != QLatin1String("from") && key != QLatin1String("to") && key != QLatin1String("fault") &&
            !kind->keys.contains(key))
            return QStringLiteral("\"%1\" does not apply to %2").arg(key, faultName);
    }
    // "from" is checked before "to", so when both are bad the error names "from".
    for (const char *edge : {"from", "to"}) {
        const QString key = QLatin1String(edge);
        if (!item.contains(key))
            return QStringLiteral("\"%1\" is missing").arg(key);
        const auto time = readTime(item.value(key));
        if (!time)
            return QStringLiteral("\"%1\" is not a time (h:mm:ss or milliseconds): %2")
                .arg(key, shown(item.value(key)));
        (key == QLatin1String("from") ? window.fromMs : window.toMs) = *time;
    }
    if (window.toMs <= window.fromMs)
        return QStringLiteral("\"to\" %1 is not after \"from\" %2")
            .arg(clockText(window.toMs), clockText(window.fromMs));

    QString error;
    switch (window.kind) {
    case FaultWindow::Kind::Latency:
        error = readCount(item, QStringLiteral("ms"), 1, window.ms);
        // jitter is optional and stays 0 when it is left out.
        if (error.isEmpty() && item.contains(QStringLiteral("jitter")))
            error = readCount(item, QStringLiteral("jitter"), 0, window.jitterMs);
        // A hold below zero cannot be kept.
        if (error.isEmpty() && window.jitterMs > window.ms)
            error =
                QStringLiteral("\"jitter\" %1 is more than \"ms\" %2").arg(window.jitterMs).arg(window.ms);
        break;
    case FaultWindow::Kind::Cut:
        // bytes is optional; left at 0, the cut falls at half the answer's first chunk.
        if (item.contains(QStringLiteral("bytes")))
            error = readCount(item, QStringLiteral("bytes"), 1, window.bytes);
        break;
    case FaultWindow::Kind::Stall:
        error = readCount(item, QStringLiteral("ms"), 1, window.ms);
        break;
    case FaultWindow::Kind::Refuse:
        break;
    }
    return error;
}

} // namespace

FaultPlan parsePlan(const QByteArray &json)
{
    FaultPlan plan;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        plan.error =
            QStringLiteral("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
        return plan;
    }
    if (!document.isArray()) {
        plan.error = QStringLiteral("the plan is a JSON array of fault windows");
        return plan;
    }
    const QJsonArray items = document.array();
    for (int i = 0; i < items.size(); ++i) {
        FaultWindow window;
        const QString error = readItem(items.at(i), window);
        if (!error.isEmpty()) {
            // One bad item rejects the whole plan; no partial plan is returned.
            plan.windows.clear();
            plan.error = QStringLiteral("item %1: %2").arg(i + 1).arg(error);
            return plan;
        }
        plan.windows.append(window);
    }
    return plan;
}

QString describe(const FaultWindow &window)
{
    switch (window.kind) {
    case FaultWindow::Kind::Latency:
        return window.jitterMs > 0 ? QStringLiteral("latency %1±%2 ms").arg(window.ms).arg(window.jitterMs)
                                   : QStringLiteral("latency %1 ms").arg(window.ms);
    case FaultWindow::Kind::Cut:
        // bytes 0 means the default cut point that the gate works out from the answer.
        return window.bytes > 0 ? QStringLiteral("cut after %1 bytes").arg(window.bytes)
                                : QStringLiteral("cut after half the first chunk");
    case FaultWindow::Kind::Stall:
        return QStringLiteral("stall %1 s").arg(window.ms / 1000.0, 0, 'f', 1);
    case FaultWindow::Kind::Refuse:
        return QStringLiteral("refuse connections");
    }
    return {};
}

QString clockText(qint64 ms)
{
    // Hours are not padded or wrapped, so 3723500 gives "1:02:03.5".
    const qint64 seconds = ms / 1000;
    QString text = QStringLiteral("%1:%2:%3")
                       .arg(seconds / 3600)
                       .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (ms % 1000 != 0) {
        text += QStringLiteral(".%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
        // Only the trailing zeros of the fraction are chopped, since ms % 1000 is not zero and the
        // digits always include a non-zero one.
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
    }
    return text;
}

} // namespace faultgate
