// The messages and deposit readers on canned texts: the requests they write and what they read.
#include "DepositReaders.h"
#include "MessageReaders.h"
#include "RequestTexts.h"

#include <QtTest>

using namespace readers::messages;
using readers::deposits::FirmDeposit;
using testsupport::Del;
using testsupport::rq;

// Each private slot is run by QtTest as one test; a slot whose name ends in _data fills the table
// of rows that the slot of the same name without the suffix reads with QFETCH.
class TestFrameReaders : public QObject
{
    Q_OBJECT

private slots:
    void messageRequests();
    void sentText_data();
    void sentText();
    void receivedMessages();
    void tradersAndFirms();
    void partyNames_data();
    void partyNames();
    void answeredTrader_data();
    void answeredTrader();
    void templates_data();
    void templates();
    void depositRequests();
    void depositRecords();
    void controlMarkAndButtons_data();
    void controlMarkAndButtons();
};

void TestFrameReaders::messageRequests()
{
    // Expected texts go through rq. sentText counts three Del and a single # in a request of four
    // fields, so fields are joined by Del and each row ends with #. The order is section, then
    // session, then the call's own fields.
    QCOMPARE(tradersRequest(2, 12), rq("ID_SECTION=2|ID_SESSION=12#"));
    // ID_MSG is unsigned 32-bit: the highest identifier goes out whole, never negative.
    QCOMPARE(receiveRequest(2, 12, 4294967295u), rq("ID_SECTION=2|ID_SESSION=12|ID_MSG=4294967295#"));
    // An identifier of 0 is still written as a field rather than left out.
    QCOMPARE(receiveRequest(2, 12, 0), rq("ID_SECTION=2|ID_SESSION=12|ID_MSG=0#"));
    // Broker goes out as ID_TO=-2; a text that needs no cleaning is sent as typed, Cyrillic and
    // inner blank included.
    QCOMPARE(sendRequest(2, 12, Broker, QStringLiteral("Добрый день")),
             rq("ID_SECTION=2|ID_SESSION=12|ID_TO=-2|MSG_TEXT=Добрый день#"));
    // AllTraders goes out as ID_TO=-1, next to the broker's -2.
    QCOMPARE(sendRequest(2, 12, AllTraders, QStringLiteral("x")),
             rq("ID_SECTION=2|ID_SESSION=12|ID_TO=-1|MSG_TEXT=x#"));
    // The templates request is a fixed text with no section or session; it holds no field
    // separator, so it is compared as written rather than through rq.
    QCOMPARE(TemplatesRequest, QStringLiteral("ID_SOFT=5#"));
}

// Each row pairs what is typed with what MSG_TEXT carries. Cleaning replaces each line break with
// one blank, a CR LF pair counting as one, so a, two line breaks, b becomes a, two blanks, b. It
// then trims the ends, drops # and Del without leaving a blank in their place, and only then cuts
// to 400 characters.
void TestFrameReaders::sentText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::newRow("CR LF pair is one blank") << "Первая строка\r\nвторая"
                                             << "Первая строка вторая";
    QTest::newRow("LF of our editor") << "Первая\nвторая"
                                      << "Первая вторая";
    QTest::newRow("blank lines keep their blanks") << "a\n\nb"
                                                   << "a  b";
    QTest::newRow("surrounding blanks go") << "  текст \n"
                                           << "текст";
    // Dropped, not replaced: "лот #5" followed by Del and "ок" gives "лот 5ок", with the 5 and
    // "ок" meeting.
    QTest::newRow("row end and separator cannot travel") << QString("лот #5") + Del + "ок"
                                                         << "лот 5ок";
    QTest::newRow("exactly 400") << QString(400, QLatin1Char('a')) << QString(400, QLatin1Char('a'));
    QTest::newRow("pasted 401 are cut") << QString(401, QLatin1Char('b')) << QString(400, QLatin1Char('b'));
    // Cutting first would keep the newline and 399 c, and trimming would leave 399. Cleaning first
    // turns the newline into a blank and trims it, and all 400 c remain.
    QTest::newRow("cut after cleaning")
        << QString("\n") + QString(400, QLatin1Char('c')) << QString(400, QLatin1Char('c'));
}

void TestFrameReaders::sentText()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    // messageText is the cleaning alone; sendRequest, here to trader 7, must apply the same
    // cleaning to its last field.
    QCOMPARE(messageText(typed), sent);
    const QString request = sendRequest(2, 12, 7, typed);
    QVERIFY(request.endsWith(QStringLiteral("MSG_TEXT=") + sent + QLatin1Char('#')));
    // Whatever the typed text held, the request keeps one # at its end and three Del between its
    // four fields, so no typed separator survives.
    QCOMPARE(request.count(QLatin1Char('#')), 1);
    QCOMPARE(request.count(Del), 3);
}

void TestFrameReaders::receivedMessages()
{
    // A value keeps everything after the first =, so the first text keeps its inner "="; the last
    // row has no closing # and is still read as a message.
    const QList<ReceivedMessage> messages =
        messagesOf(rq("ID_FROM=7|ID_TO=-2|ID_MSG=41|MSG_TIME=10:15:00|MSG_TEXT=Вопрос = ответ#"
                      "id_msg=42|ID_FROM= -2 |ID_TO=-1|MSG_TIME=10:16:00|MSG_TEXT=Всем#"
                      "ID_FROM=7|ID_TO=-2|ID_MSG=x|MSG_TEXT=без номера"));
    QCOMPARE(messages.size(), 3);
    QCOMPARE(messages[0].from, QStringLiteral("7"));
    QCOMPARE(messages[0].to, QStringLiteral("-2"));
    QCOMPARE(messages[0].id, 41u);
    QCOMPARE(messages[0].time, QStringLiteral("10:15:00"));
    QCOMPARE(messages[0].text, QStringLiteral("Вопрос = ответ"));
    // Names without regard to case, identifiers trimmed.
    QCOMPARE(messages[1].id, 42u);
    QCOMPARE(messages[1].from, QStringLiteral("-2"));
    // ID_MSG=x is not a number and reads as 0; MSG_TIME is absent, so time is empty.
    QCOMPARE(messages[2].id, 0u);
    QCOMPARE(messages[2].time, QString());
    // An empty response gives no messages, not one empty message.
    QVERIFY(messagesOf(QString()).isEmpty());
}

void TestFrameReaders::tradersAndFirms()
{
    // Trader rows keep their order; the third row, without a final #, is still the third entry.
    const QList<TraderEntry> traders =
        tradersOf(rq("FIO_TRADER=Иванов И.И.|ID_TRADER=7|NAME_FIRM=Древпром#"
                     "FIO_TRADER=Петров П.П.|ID_TRADER=9|NAME_FIRM=ЛесТорг#"
                     "FIO_TRADER=Сидоров С.С.|ID_TRADER=11|NAME_FIRM=Древпром"));
    QCOMPARE(traders.size(), 3);
    QCOMPARE(traders[1].name, QStringLiteral("Петров П.П."));
    QCOMPARE(traders[1].id, QStringLiteral("9"));
    QCOMPARE(traders[1].firm, QStringLiteral("ЛесТорг"));
    // firmsOf lists each firm once: Древпром, held by the first and third traders, appears a
    // single time.
    QCOMPARE(firmsOf(traders), (QStringList{QStringLiteral("Древпром"), QStringLiteral("ЛесТорг")}));
}

void TestFrameReaders::partyNames_data()
{
    // Rows map an identifier to a party name. -1 and -2 are fixed names, and a known trader shows
    // as the name with the firm in brackets. An identifier not among the traders, or none at all,
    // gives an empty name.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("all") << "-1"
                         << "Всем";
    QTest::newRow("broker") << "-2"
                            << "Маклер";
    QTest::newRow("trader with firm") << "9"
                                      << "Петров П.П. (ЛесТорг)";
    QTest::newRow("unknown") << "10"
                             << "";
    QTest::newRow("missing") << ""
                             << "";
}

void TestFrameReaders::partyNames()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    // One trader only, 9 of ЛесТорг, so 10 is unknown.
    const QList<TraderEntry> traders = {
        {QStringLiteral("Петров П.П."), QStringLiteral("9"), QStringLiteral("ЛесТорг")}};
    // partyName leaves an unknown party empty, while shownPartyName must give "ID 10" for the
    // unknown row and "ID " with a trailing blank for the missing one.
    QCOMPARE(partyName(id, traders), name);
    // The grid shows an unknown party by its identifier instead of hiding the message.
    QCOMPARE(shownPartyName(id, traders), name.isEmpty() ? QStringLiteral("ID ") + id : name);
}

void TestFrameReaders::answeredTrader_data()
{
    // Sender and recipient are the display names partyName produces. The answered trader is
    // whichever party is not the broker, with the bracketed firm and its leading blank removed. A
    // broker message to all has no trader to answer.
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("trader");
    QTest::newRow("a trader wrote") << "Петров П.П. (ЛесТорг)"
                                    << "Маклер"
                                    << "Петров П.П.";
    QTest::newRow("the broker wrote to a trader") << "Маклер"
                                                  << "Иванов И.И. (Древпром)"
                                                  << "Иванов И.И.";
    QTest::newRow("the broker wrote to all") << "Маклер"
                                             << "Всем"
                                             << "";
}

void TestFrameReaders::answeredTrader()
{
    QFETCH(QString, sender);
    QFETCH(QString, recipient);
    QFETCH(QString, trader);
    QCOMPARE(answeredTraderName(sender, recipient), trader);
}

void TestFrameReaders::templates_data()
{
    // The template reply is split on # alone; a final # adds no empty item and an empty reply
    // gives an empty list.
    QTest::addColumn<QString>("response");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("rows") << "Период начнётся через 5 минут.#Сессия завершена.#"
                          << QStringList{"Период начнётся через 5 минут.", "Сессия завершена."};
    QTest::newRow("no final #") << "Один#Два" << QStringList{"Один", "Два"};
    // A template is the whole row: "=" does not make it a field.
    QTest::newRow("row with =") << "Шаг цены = 5 руб.#" << QStringList{"Шаг цены = 5 руб."};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestFrameReaders::templates()
{
    QFETCH(QString, response);
    QFETCH(QStringList, items);
    QCOMPARE(templatesOf(response), items);
}

// Requests for the deposits screen: a page of records filtered by firm and client short names, the
// needControlRequest flag, and the exclusion of one firm and client pair.
void TestFrameReaders::depositRequests()
{
    // Filters go as typed, blanks included.
    QCOMPARE(readers::deposits::pageRequest(12, QStringLiteral(" Лес"), QString(), 31, QStringLiteral("30")),
             rq("ID_SESSION=12|FIRM_NAME_SH= Лес|CLIENT_NAME_SH=|CUR_RECORD=31|COUNT_RECORDS=30#"));
    // "#" would end the row and DEL start a field: both go, the blanks stay.
    QCOMPARE(readers::deposits::pageRequest(12, QString("Лес#") + Del, QString(" #Клён") + Del + "=1 ", 1,
                                            QStringLiteral("30")),
             rq("ID_SESSION=12|FIRM_NAME_SH=Лес|CLIENT_NAME_SH= Клён=1 |CUR_RECORD=1|COUNT_RECORDS=30#"));
    // excludedRequest takes only the firm and client identifiers from the record; a client of 0 is
    // written as 0, and the bool becomes EXCLUDED_FDC_SIGN 1 or 0.
    FirmDeposit record;
    record.FirmID = QStringLiteral("4");
    record.ClientID = QStringLiteral("0");
    // needControlRequest writes its bool as NCD_SIGN 1 or 0 after the session.
    QCOMPARE(readers::deposits::needControlRequest(12, true), rq("ID_SESSION=12|NCD_SIGN=1#"));
    QCOMPARE(readers::deposits::needControlRequest(12, false), rq("ID_SESSION=12|NCD_SIGN=0#"));
    QCOMPARE(readers::deposits::excludedRequest(12, record, true),
             rq("ID_SESSION=12|ID_FIRM=4|ID_CLIENT=0|EXCLUDED_FDC_SIGN=1#"));
    QCOMPARE(readers::deposits::excludedRequest(12, record, false),
             rq("ID_SESSION=12|ID_FIRM=4|ID_CLIENT=0|EXCLUDED_FDC_SIGN=0#"));
}

void TestFrameReaders::depositRecords()
{
    // Each row becomes one record, in order; fields a row lacks stay empty, so the last two rows
    // still count as records.
    const readers::deposits::TFirmDepositInfo records = readers::deposits::recordsOf(
        rq("ID_FIRM=4|FIRM_NAME_SH=Древпром|ID_CLIENT=21|CLIENT_NAME_SH=ООО Клён|NAME_CODE_VAL=BYN|"
           "FULL_DEPOSIT=25000|FREE_DEPOSIT=20000|LOCK_DEPOSIT=5000|IS_EXCLUDED_FROM_DEPOSIT_CTRL=1#"
           "ID_FIRM=4|ID_CLIENT=22|IS_EXCLUDED_FROM_DEPOSIT_CTRL=да#"
           "ID_FIRM=5|ID_CLIENT=0#"));
    QCOMPARE(records.size(), 3);
    const FirmDeposit &r = records[0];
    QCOMPARE(r.FirmID, QStringLiteral("4"));
    QCOMPARE(r.FirmName, QStringLiteral("Древпром"));
    QCOMPARE(r.ClientID, QStringLiteral("21"));
    QCOMPARE(r.ClientName, QStringLiteral("ООО Клён"));
    QCOMPARE(r.Currency, QStringLiteral("BYN"));
    QCOMPARE(r.FullDeposit, QStringLiteral("25000"));
    QCOMPARE(r.FreeDeposit, QStringLiteral("20000"));
    QCOMPARE(r.LockDeposit, QStringLiteral("5000"));
    // excluded() is true for IS_EXCLUDED_FROM_DEPOSIT_CTRL=1.
    QVERIFY(r.excluded());
    // Not a number and missing both read as 0: under control.
    QCOMPARE(records[1].State, quint8(0));
    QCOMPARE(records[2].State, quint8(0));
}

void TestFrameReaders::controlMarkAndButtons_data()
{
    // control is the flag the rows call off or on, where any non-zero value counts as on; state is
    // the pair's State byte.
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("state"); // -1: no record selected
    QTest::addColumn<QString>("mark");
    QTest::addColumn<bool>("curEnabled");
    QTest::addColumn<QString>("curCaption");
    QTest::addColumn<QString>("allCaption");
    // With control off, every pair shows -, the current pair's button is disabled with no caption,
    // and the all button offers to switch control on. With control on, a pair under control shows
    // + and its button offers to switch it off, while an excluded pair shows - and offers to
    // switch it on. The all button then offers to switch control off, and it is enabled in every
    // row.
    QTest::newRow("off, pair under control") << 0 << 0 << "-" << false << ""
                                             << "Включить контроль всем";
    QTest::newRow("off, pair excluded") << 0 << 1 << "-" << false << ""
                                        << "Включить контроль всем";
    QTest::newRow("on, pair under control") << 1 << 0 << "+" << true << "Отключить контроль"
                                            << "Отключить контроль всем";
    QTest::newRow("on, pair excluded") << 1 << 1 << "-" << true << "Включить контроль"
                                       << "Отключить контроль всем";
    QTest::newRow("any non-zero flag is on") << 2 << 0 << "+" << true << "Отключить контроль"
                                             << "Отключить контроль всем";
    // With no record selected there is no mark and the current button is disabled, while the all
    // button follows control alone.
    QTest::newRow("on, no records") << 1 << -1 << "" << false << ""
                                    << "Отключить контроль всем";
}

void TestFrameReaders::controlMarkAndButtons()
{
    QFETCH(int, control);
    QFETCH(int, state);
    QFETCH(QString, mark);
    QFETCH(bool, curEnabled);
    QFETCH(QString, curCaption);
    QFETCH(QString, allCaption);
    FirmDeposit record;
    // qMax keeps the -1 marker for no record out of the quint8, where it would wrap to 255; that
    // row passes nullptr instead, and its mark is not checked.
    record.State = quint8(qMax(state, 0));
    if (state >= 0)
        QCOMPARE(readers::deposits::controlMark(control, record), mark);
    const readers::deposits::ActionButtons b =
        readers::deposits::actionButtons(control, state >= 0 ? &record : nullptr);
    QCOMPARE(b.curEnabled, curEnabled);
    QCOMPARE(b.curCaption, curCaption);
    QVERIFY(b.allEnabled);
    QCOMPARE(b.allCaption, allCaption);
}

// The GUI-less main gives a QCoreApplication, as these readers touch no widgets.
QTEST_GUILESS_MAIN(TestFrameReaders)
#include "tst_framereaders.moc"
