#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The messages between traders and the broker without widgets: requests of GetAllTraders,
// ReceiveMessage, SendMessage and GetMessageTempl, and what their answers hold.
namespace readers::messages {

// Parties besides a trader's ID_TRADER.
inline constexpr int AllTraders = -1; // shown as "Всем"
inline constexpr int Broker = -2;     // shown as "Маклер"
inline constexpr int MaxLength = 400;
// GetMessageTempl asks with this constant text.
inline const QString TemplatesRequest = QStringLiteral("ID_SOFT=5#");

struct TraderEntry
{
    QString name; // FIO_TRADER
    QString id;   // ID_TRADER
    QString firm; // NAME_FIRM
};

struct ReceivedMessage
{
    QString from; // ID_FROM
    QString to;   // ID_TO
    quint32 id = 0;
    QString time;
    QString text;
};

QString tradersRequest(int sectionId, int sessionId);
QList<TraderEntry> tradersOf(const QString &response);
// Firm names in order of first appearance.
QStringList firmsOf(const QList<TraderEntry> &traders);

QString receiveRequest(int sectionId, int sessionId, quint32 lastMessageId);
// Rows oldest first, as the server sends them.
QList<ReceivedMessage> messagesOf(const QString &response);

// What the typed text becomes on the wire: line breaks as blanks, trimmed, without the two
// characters the request format cannot carry, cut to MaxLength.
QString messageText(const QString &typed);
QString sendRequest(int sectionId, int sessionId, int to, const QString &typed);

// One template per row; the whole row is the text.
QStringList templatesOf(const QString &response);

// "Всем", "Маклер", or the trader's name with the firm in brackets; empty for an unknown party.
QString partyName(const QString &id, const QList<TraderEntry> &traders);
// As partyName, but a party the traders do not name reads "ID " and its identifier.
QString shownPartyName(const QString &id, const QList<TraderEntry> &traders);
// The trader a double click on a message answers: the other party's name before its bracket;
// empty when the message went to all.
QString answeredTraderName(const QString &sender, const QString &recipient);

} // namespace readers::messages
