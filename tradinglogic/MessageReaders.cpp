/*
 * Builds the request texts for the trader list, message polling and sending, and reads their
 * answers into trader entries, messages and template lines. The trader list from tradersOf feeds
 * firmsOf and the party-name lookups, which turn each message's raw ID_FROM and ID_TO into
 * captions. answeredTraderName then works back from those captions, not from identifiers. Typed
 * text passes through messageText before it goes into a send request.
 */
#include "MessageReaders.h"

#include "RequestText.h"
#include "ResponseText.h"

#include <limits>

using protocol::RequestWriter;
using protocol::ResponseRow;
using protocol::ResponseText;

namespace readers::messages {

namespace {
// partyName produces these captions and answeredTraderName compares against them, so both must use
// the same text.
const QString AllCaption = QStringLiteral("Всем");
const QString BrokerCaption = QStringLiteral("Маклер");
} // namespace

QString tradersRequest(int sectionId, int sessionId)
{
    return RequestWriter()
        .add(QLatin1String("ID_SECTION"), sectionId)
        .add(QLatin1String("ID_SESSION"), sessionId)
        .endRow();
}

QList<TraderEntry> tradersOf(const QString &response)
{
    const ResponseText rows = ResponseText::rows(response);
    QList<TraderEntry> out;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const ResponseRow row = rows.row(i);
        out << TraderEntry{row.text(QLatin1String("FIO_TRADER")), row.text(QLatin1String("ID_TRADER")),
                           row.text(QLatin1String("NAME_FIRM"))};
    }
    return out;
}

// Each contains call scans the firms found so far, so the cost grows with the square of the number
// of distinct firms; an empty firm name is kept like any other.
QStringList firmsOf(const QList<TraderEntry> &traders)
{
    QStringList firms;
    for (const TraderEntry &t : traders) {
        if (!firms.contains(t.firm))
            firms << t.firm;
    }
    return firms;
}

QString receiveRequest(int sectionId, int sessionId, quint32 lastMessageId)
{
    // The last received identifier is widened to qint64 before it is written, so a quint32 value
    // above the int range is not passed through an int.
    return RequestWriter()
        .add(QLatin1String("ID_SECTION"), sectionId)
        .add(QLatin1String("ID_SESSION"), sessionId)
        .add(QLatin1String("ID_MSG"), qint64(lastMessageId))
        .endRow();
}

QList<ReceivedMessage> messagesOf(const QString &response)
{
    const ResponseText rows = ResponseText::rows(response);
    QList<ReceivedMessage> out;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const ResponseRow row = rows.row(i);
        ReceivedMessage m;
        // Both parties are trimmed here because partyName compares trimmed identifiers.
        m.from = row.text(QLatin1String("ID_FROM")).trimmed();
        m.to = row.text(QLatin1String("ID_TO")).trimmed();
        const qint64 id = row.integer(QLatin1String("ID_MSG"), 0);
        // A missing, non-positive or out-of-range identifier becomes 0 instead of wrapping:
        // 4294967296 reads as 0, while 4294967295 is kept.
        m.id = id > 0 && id <= qint64(std::numeric_limits<quint32>::max()) ? quint32(id) : 0;
        m.time = row.text(QLatin1String("MSG_TIME"));
        m.text = row.text(QLatin1String("MSG_TEXT"));
        out << m;
    }
    return out;
}

// Cleaning comes first and the cut to MaxLength last, so the limit counts the text as sent: 410
// characters left after cleaning become the first 400.
QString messageText(const QString &typed)
{
    // Without "#" and DEL: the server would keep a cut text or read a field of the user's making.
    return protocol::withoutSeparators(protocol::cleanFreeText(typed)).left(MaxLength);
}

QString sendRequest(int sectionId, int sessionId, int to, const QString &typed)
{
    return RequestWriter()
        .add(QLatin1String("ID_SECTION"), sectionId)
        .add(QLatin1String("ID_SESSION"), sessionId)
        .add(QLatin1String("ID_TO"), to)
        .add(QLatin1String("MSG_TEXT"), messageText(typed))
        .endRow();
}

// The answer is split on the row terminator without reading any fields; blank or whitespace-only
// lines are dropped, while a kept line keeps its own leading and trailing blanks.
QStringList templatesOf(const QString &response)
{
    QStringList out;
    for (const QString &line : response.split(protocol::RowTerminator)) {
        if (!line.trimmed().isEmpty())
            out << line;
    }
    return out;
}

QString partyName(const QString &id, const QList<TraderEntry> &traders)
{
    const QString key = id.trimmed();
    // The two special identifiers are checked before the trader list, so a trader whose ID_TRADER
    // is -1 or -2 would get the special caption.
    if (key == QString::number(AllTraders))
        return AllCaption;
    if (key == QString::number(Broker))
        return BrokerCaption;
    for (const TraderEntry &t : traders) {
        // The empty check keeps an empty identifier from matching a trader with an empty
        // ID_TRADER; the first matching trader wins.
        if (!key.isEmpty() && t.id.trimmed() == key)
            return t.name + QStringLiteral(" (") + t.firm + QLatin1Char(')');
    }
    return QString();
}

QString shownPartyName(const QString &id, const QList<TraderEntry> &traders)
{
    const QString name = partyName(id, traders);
    // An identifier " 17 " that no trader carries is shown as "ID 17".
    return name.isEmpty() ? QStringLiteral("ID ") + id.trimmed() : name;
}

QString answeredTraderName(const QString &sender, const QString &recipient)
{
    // When the broker sent the message, the answered party is the recipient. The text before the
    // first "(" is then taken, so "Name (Firm)" gives "Name", and a message to all gives an empty
    // name.
    const QString party = sender == BrokerCaption ? recipient : sender;
    const QString name = party.section(QLatin1Char('('), 0, 0).trimmed();
    return name == AllCaption ? QString() : name;
}

} // namespace readers::messages
