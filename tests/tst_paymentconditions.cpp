// The payment conditions dialog: moments by payment type, the proposed deferral split, the
// wording request, the checks before saving, what is saved, and one round on the local exchange.
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "Market.h"
#include "MessageBox.h"
#include "ModalDialogs.h"
#include "NumberEdit.h"
#include "ReferenceLists.h"
#include "RequestFragments.h"
#include "RequestTexts.h"
#include "Screenshots.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMisc.h"
#include "UPaymentConditions.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using protocol::TPayConditionData;
using testsupport::FakeReply;
using testsupport::FakeSoapServer;

using testsupport::Del;
using testsupport::rq;

namespace {

// Standing reply text for every wording request; a dialog whose mPayCondition shows it has sent a
// request and shown the answer, while an empty field means no request went out or it failed.
const QString Wording = QStringLiteral("Предоплата по условию");
// Kept different from the "STATE-KEY" that init puts in TradingState, so composeRequest can check
// that the request goes out under the key given to the dialog and not the session's.
const QString DialogKey = QStringLiteral("DIALOG-KEY");

// Shaped like the exchange's own lists; moment 5 counts no days, the last condition is bound to
// a volume and must never be offered.
const QStringList Moments{"1",
                          "с даты регистрации договора",
                          "1",
                          "2",
                          "с даты начала заготовки",
                          "1",
                          "3",
                          "с даты вывозки",
                          "1",
                          "4",
                          "с даты акта",
                          "1",
                          "5",
                          "в день регистрации",
                          "0"};
// Read five at a time as ID_PAYMENT_CONDITION, ID_VOLUME, ID_PAYMENT_TYPE, ID_MOMENT_PREPAYMENT,
// ID_MOMENT_DELAY, giving eight rows. For example, rows 3, 4 and 5 are (3,"",2,1,3), (4,"",2,1,2)
// and (5,"",2,5,3), which is where the expected partial-prepayment lists {1,1,5} and the deferral
// list {3,2} for moment 1 come from. Row 8 carries volume 2, and its prepayment moment 2 never
// appears in any expected list.
const QStringList Conditions{"1", "",  "1", "1", "",  "2", "",  "1", "5", "",  "3", "",  "2", "1",
                             "3", "4", "",  "2", "1", "2", "5", "",  "2", "5", "3", "6", "",  "3",
                             "",  "3", "7", "",  "3", "",  "4", "8", "2", "1", "2", ""};

// The flat lists above as the server's rows, read as the client reads them.
QString asRows(const QStringList &flat, const QStringList &names)
{
    // Builds "NAME=value" fields joined by Del, with each row closed by '#'. The 15 entries of
    // Moments become five rows of three fields.
    QString text;
    // The loop stops before a partial row, so trailing values that do not fill a whole row are
    // dropped, not padded.
    for (int i = 0; i + names.size() <= flat.size(); i += names.size()) {
        QStringList fields;
        for (int f = 0; f < names.size(); ++f)
            fields << names.at(f) + QLatin1Char('=') + flat.at(i + f);
        text += fields.join(Del) + QLatin1Char('#');
    }
    return text;
}

QList<referencelists::PaymentMoment> momentsOf(const QStringList &flat)
{
    // Parsed by the production parser, so the dialog gets the same structures it would get from a
    // server reply.
    return referencelists::paymentMomentsOf(
        asRows(flat, {"ID_PAYMENT_MOMENT", "PAYMENT_MOMENT", "SIGN_TYPE_DAY"}));
}

QList<referencelists::PaymentCondition> conditionsOf(const QStringList &flat)
{
    // The five field names fix how each group of five values in a flat list is read. The order
    // here is what gives Conditions its meaning.
    return referencelists::paymentConditionsOf(
        asRows(flat, {"ID_PAYMENT_CONDITION", "ID_VOLUME", "ID_PAYMENT_TYPE", "ID_MOMENT_PREPAYMENT",
                      "ID_MOMENT_DELAY"}));
}

// Item data in list order, with duplicates kept. A moment offered by two conditions shows up
// twice, as in {1, 1, 5}.
QList<int> ids(const QComboBox *box)
{
    QList<int> out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemData(i).toInt();
    return out;
}

QList<int> numbers(const TPayConditionData &d)
{
    // The order here is the order of the stored lists in save_data and of the literal in
    // localExchange. Reordering it would silently mismatch every comparison.
    return {d.DeliveryValue, d.Prepayment, d.PrepaymentPeriod, d.PrepaymentMoment, d.PrepaymentDays, d.Delay1,
            d.Delay1Period,  d.Delay2,     d.Delay2Period,     d.DelayDays,        d.DelayMoment};
}

// Only DeliveryValue, Prepayment and PrepaymentMoment are set. Every other field keeps the default
// of TPayConditionData, which the tests treat as "not set".
TPayConditionData record(int prepayment, int moment)
{
    TPayConditionData d;
    d.DeliveryValue = 7;
    d.Prepayment = prepayment;
    d.PrepaymentMoment = moment;
    return d;
}

QStringList boxTexts()
{
    QStringList out;
    for (const ui::ShownBox &box : ui::MessageBox::shownBoxes())
        out << box.text;
    return out;
}

} // namespace

// Each slot gets a fresh fake SOAP server and TradingServer from init. Only localExchange repoints
// the TradingServer at a real in-process exchange.
class TestPaymentConditions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dialogControls();
    void prepaymentChange_data();
    void prepaymentChange();
    void loadRecord_data();
    void loadRecord();
    void noMomentPossible();
    void composeRequest_data();
    void composeRequest();
    void composeFailure_data();
    void composeFailure();
    void validation_data();
    void validation();
    void clearedTermStaysBlankWhenTheFocusMoves();
    void save_data();
    void save();
    void closeKeepsCallersRecord();
    void localExchange();

private:
    // The lists go through the same parsers the client uses. The volume list is empty, so a
    // condition bound to a volume has nothing to match.
    std::unique_ptr<TFPaymentConditions> open(const TPayConditionData &data,
                                              const QStringList &conditions = Conditions);

    // Declared before m_trading, yet cleanup resets them explicitly so the TradingServer goes
    // first, while the server it points at still exists.
    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<TradingServer> m_trading;
};

// Resets the global trading state and the recorded message boxes. Without this, boxes or keys from
// one slot would leak into the next.
void TestPaymentConditions::init()
{
    TradingState::resetForTests();
    TradingState::instance().SessionKey = QStringLiteral("STATE-KEY");
    ui::MessageBox::setTestMode(true);
    ui::MessageBox::reset();
    m_server = std::make_unique<FakeSoapServer>();
    // Standing reply, used for every GetPaymentCondTxt request unless a one-off reply has been
    // queued, as composeFailure does.
    m_server->setStanding(QStringLiteral("GetPaymentCondTxt"), FakeReply::result(true, Wording));
    m_trading = std::make_unique<TradingServer>(TradingState::instance());
    // All requests from this TradingServer go to the fake server under this path.
    m_trading->setBasePath(m_server->baseUrl() + QStringLiteral("/LotHallSrv.dll"));
    protocol::SoapSettings settings;
    settings.timeoutMs = 5000;
    m_trading->setSettings(settings);
}

void TestPaymentConditions::cleanup()
{
    ui::MessageBox::reset();
    m_trading.reset();
    m_server.reset();
}

std::unique_ptr<TFPaymentConditions> TestPaymentConditions::open(const TPayConditionData &data,
                                                                 const QStringList &conditions)
{
    // Argument order is parent, server, key, volumes, moments, conditions, record. The empty
    // QStringList is the volume list.
    return std::make_unique<TFPaymentConditions>(nullptr, *m_trading, DialogKey, QStringList(),
                                                 momentsOf(Moments), conditionsOf(conditions), data);
}

void TestPaymentConditions::dialogControls()
{
    auto dialog = open(record(100, 1));
    // Closed only by its own buttons, and kept above the bid panel it belongs to.
    QVERIFY(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    // Without the close button the dialog can only be left through btnSave or btnClose, so the
    // save checks cannot be bypassed.
    QVERIFY(!(dialog->windowFlags() & Qt::WindowCloseButtonHint));
    for (const char *name : {"gbPrepayment", "nePrepayment", "cbPrepaymentMoment", "gbDelay", "neDelay1",
                             "neDelay1Period", "cbDelay1Period", "neDelay2", "neDelay2Period",
                             "cbDelay2Period", "cbDelayMoment", "mPayCondition", "btnSave", "btnClose"})
        QVERIFY2(dialog->findChild<QWidget *>(QLatin1String(name)), name);
    // The wording comes from the server only.
    QVERIFY(dialog->mPayCondition->isReadOnly());
    QCOMPARE(dialog->mPayCondition->toPlainText(), Wording);
    // No share above the whole.
    dialog->nePrepayment->setValue(150);
    QCOMPARE(dialog->nePrepayment->value(), 100);

    dialog->show();
    // Shown first because an unshown widget would give an empty grab.
    QVERIFY(testsupport::saveScreenshot(dialog.get(), QStringLiteral("paymentconditions.png")));
}

void TestPaymentConditions::prepaymentChange_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("prepayment");
    QTest::addColumn<QList<int>>("values");            // neDelay1, neDelay1Period, neDelay2, neDelay2Period
    QTest::addColumn<QList<int>>("enabled");           // the same four edits
    QTest::addColumn<QList<int>>("prepaymentMoments"); // once per allowing entry
    QTest::addColumn<bool>("prepaymentListEnabled");
    QTest::addColumn<QList<int>>("delayMoments");
    QTest::addColumn<bool>("units");

    // Each row starts from a prepayment different from its target, so setValue is a real change
    // and triggers the recompute. At 100 nothing is deferred, all four deferral edits are zero and
    // disabled, and no deferral moment is offered.
    QTest::newRow("100: all paid ahead") << 50 << 100 << QList<int>{0, 0, 0, 0} << QList<int>{0, 0, 0, 0}
                                         << QList<int>{1, 5} << true << QList<int>{} << true;
    // The remaining 30 goes wholly into stage 1. Its share is fixed (disabled) while its term,
    // proposed as 30, stays editable, and stage 2 stays empty and disabled.
    QTest::newRow("70: one stage of 30") << 100 << 70 << QList<int>{30, 30, 0, 0} << QList<int>{0, 1, 0, 0}
                                         << QList<int>{1, 1, 5} << true << QList<int>{3, 2} << true;
    // A remainder of 40 still fits in stage 1, so no second stage is proposed.
    QTest::newRow("60: 40 is not split") << 100 << 60 << QList<int>{40, 30, 0, 0} << QList<int>{0, 1, 0, 0}
                                         << QList<int>{1, 1, 5} << true << QList<int>{3, 2} << true;
    // A remainder of 60 is more than stage 1 takes. Stage 1 gets 40 with term 30, stage 2 gets the
    // other 20 with term 60, and all four edits become editable.
    QTest::newRow("40: 40 and 20") << 100 << 40 << QList<int>{40, 30, 20, 60} << QList<int>{1, 1, 1, 1}
                                   << QList<int>{1, 1, 5} << true << QList<int>{3, 2} << true;
    // With nothing paid ahead, the prepayment moment list is empty and disabled. The deferral
    // moments {3, 4} come from conditions 6 and 7, which have no prepayment moment.
    QTest::newRow("0: 40 and 60") << 100 << 0 << QList<int>{40, 30, 60, 60} << QList<int>{1, 1, 1, 1}
                                  << QList<int>{} << false << QList<int>{3, 4} << true;
}

void TestPaymentConditions::prepaymentChange()
{
    QFETCH(int, from);
    QFETCH(int, prepayment);
    QFETCH(QList<int>, values);
    QFETCH(QList<int>, enabled);
    QFETCH(QList<int>, prepaymentMoments);
    QFETCH(bool, prepaymentListEnabled);
    QFETCH(QList<int>, delayMoments);
    QFETCH(bool, units);

    auto dialog = open(record(from, 1));
    // Counted after open, because opening already sent one wording request.
    const int before = m_server->requestCount();
    dialog->nePrepayment->setValue(prepayment);
    // One wording request per change, however many edits the change touched.
    QCOMPARE(m_server->requestCount(), before + 1);

    const QList<ui::NumberEdit *> edits{dialog->neDelay1, dialog->neDelay1Period, dialog->neDelay2,
                                        dialog->neDelay2Period};
    for (int i = 0; i < edits.size(); ++i) {
        QCOMPARE(edits.at(i)->value(), values.at(i));
        QCOMPARE(edits.at(i)->isEnabled(), bool(enabled.at(i)));
    }
    QCOMPARE(ids(dialog->cbPrepaymentMoment), prepaymentMoments);
    // A non-empty list always has its first entry selected after the change, and an empty one has
    // no selection.
    QCOMPARE(dialog->cbPrepaymentMoment->currentIndex(), prepaymentMoments.isEmpty() ? -1 : 0);
    QCOMPARE(dialog->cbPrepaymentMoment->isEnabled(), prepaymentListEnabled);
    QCOMPARE(ids(dialog->cbDelayMoment), delayMoments);
    // The deferral moment list is only editable when there is more than one moment to choose from.
    QCOMPARE(dialog->cbDelayMoment->isEnabled(), delayMoments.size() > 1);
    QCOMPARE(!dialog->cbDelay1Period->isHidden(), units);
    QCOMPARE(!dialog->cbDelay2Period->isHidden(), units);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
}

void TestPaymentConditions::loadRecord_data()
{
    QTest::addColumn<int>("prepayment");
    QTest::addColumn<int>("prepaymentMoment");
    QTest::addColumn<int>("delayMoment");
    QTest::addColumn<int>("shownPrepayment");
    QTest::addColumn<int>("prepaymentIndex");
    QTest::addColumn<QList<int>>("delayMoments");
    QTest::addColumn<int>("delayIndex");
    QTest::addColumn<bool>("units");

    // Moment 1 of the partial type offers deferral moments 3 and 2, and the record's delay moment
    // 2 selects the second of them.
    QTest::newRow("partial, second moments") << 70 << 1 << 2 << 70 << 0 << QList<int>{3, 2} << 1 << true;
    // Prepayment moment 5 is the one whose day sign is 0. It sits at index 2 of {1,1,5}, offers
    // only deferral moment 3 (so the record's 3 is kept), and hides the unit lists.
    QTest::newRow("moment without days") << 70 << 5 << 3 << 70 << 2 << QList<int>{3} << 0 << false;
    // Moment 4 is not among the full-prepayment moments {1,5}, so nothing is selected, and a full
    // prepayment offers no deferral moments at all.
    QTest::newRow("moment not offered") << 100 << 4 << -1 << 100 << -1 << QList<int>{} << -1 << true;
    // An unset prepayment shows as 0, so the nothing-ahead moments {3,4} are offered, and delay
    // moment 4 selects index 1.
    QTest::newRow("not set reads as none") << -1 << -1 << 4 << 0 << -1 << QList<int>{3, 4} << 1 << true;
}

void TestPaymentConditions::loadRecord()
{
    QFETCH(int, prepayment);
    QFETCH(int, prepaymentMoment);
    QFETCH(int, delayMoment);
    QFETCH(int, shownPrepayment);
    QFETCH(int, prepaymentIndex);
    QFETCH(QList<int>, delayMoments);
    QFETCH(int, delayIndex);
    QFETCH(bool, units);

    TPayConditionData d = record(prepayment, prepaymentMoment);
    d.Delay1 = 30;
    d.Delay1Period = 14;
    d.DelayMoment = delayMoment;
    auto dialog = open(d);
    QCOMPARE(dialog->nePrepayment->value(), shownPrepayment);
    QCOMPARE(dialog->neDelay1->value(), 30);
    QCOMPARE(dialog->neDelay1Period->value(), 14);
    QCOMPARE(dialog->neDelay2->value(), 0); // Delay2 not set
    QCOMPARE(dialog->cbPrepaymentMoment->currentIndex(), prepaymentIndex);
    QCOMPARE(ids(dialog->cbDelayMoment), delayMoments);
    QCOMPARE(dialog->cbDelayMoment->currentIndex(), delayIndex);
    QCOMPARE(!dialog->cbDelay1Period->isHidden(), units);
    // Loading a record, including every control it fills in, sends exactly one wording request.
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(dialog->mPayCondition->toPlainText(), Wording);
}

void TestPaymentConditions::noMomentPossible()
{
    // Only full prepayment is allowed here.
    const QStringList onlyFull{"1", "", "1", "1", ""};
    // A single full-prepayment condition, so any partial share has no condition to match.
    auto dialog = open(record(100, 1), onlyFull);
    QCOMPARE(dialog->mPayCondition->toPlainText(), Wording);
    const int before = m_server->requestCount();

    dialog->nePrepayment->setValue(70);
    // The refusal is shown as a box while the value change is handled, not later at save time.
    QCOMPARE(boxTexts(), QStringList{"Невозможно установить данное условие оплаты"});
    QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("TimberDesk"));
    // No wording request goes out for a share that no condition allows.
    QCOMPARE(m_server->requestCount(), before);
    // The wording of 100 % must not be saved for 70 %.
    QVERIFY(dialog->mPayCondition->toPlainText().isEmpty());
    // With no deferral moment on offer, saving stops at the first failed check, and the dialog is
    // not accepted.
    dialog->btnSave->click();
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Необходимо заполнить поле \"Момент отсрочки\""));
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
}

void TestPaymentConditions::composeRequest_data()
{
    QTest::addColumn<int>("prepayment");
    QTest::addColumn<int>("moment");
    QTest::addColumn<QString>("request");

    // Moment 1 is already the first entry, so the request comes from the prepayment change alone.
    // Both stages are always sent, with 0 for an unused stage 2.
    QTest::newRow("partial")
        << 70 << 1
        << rq("PREPAYMENT_CUR=70|PREPAYMENT_TERM_CUR=45|PREPAYMENT_MOMENT_CUR=1|PREPAYMENT_DAY_CUR=2|"
              "DEFERRED_1_CUR=30|DEFERRED_TERM_1_CUR=30|DEFERRED_2_CUR=0|DEFERRED_TERM_2_CUR=0|"
              "DEFERRED_MOMENT_CUR=3|DEFERRED_DAY_CUR=2|ID_APPLICATION=5|");
    // A full prepayment leaves out DEFERRED_MOMENT_CUR and DEFERRED_DAY_CUR, yet
    // PREPAYMENT_DAY_CUR is still sent for moment 5.
    QTest::newRow("full, moment without days")
        << 100 << 5
        << rq("PREPAYMENT_CUR=100|PREPAYMENT_TERM_CUR=45|PREPAYMENT_MOMENT_CUR=5|PREPAYMENT_DAY_CUR=2|"
              "DEFERRED_1_CUR=0|DEFERRED_TERM_1_CUR=0|DEFERRED_2_CUR=0|DEFERRED_TERM_2_CUR=0|ID_APPLICATION="
              "5|");
    // PREPAYMENT_MOMENT_CUR is left out because no prepayment moment can be chosen, while the
    // prepayment term of 45 is still sent.
    QTest::newRow("none ahead")
        << 0 << -1
        << rq("PREPAYMENT_CUR=0|PREPAYMENT_TERM_CUR=45|PREPAYMENT_DAY_CUR=2|DEFERRED_1_CUR=40|"
              "DEFERRED_TERM_1_CUR=30|DEFERRED_2_CUR=60|DEFERRED_TERM_2_CUR=60|DEFERRED_MOMENT_CUR=3|"
              "DEFERRED_DAY_CUR=2|ID_APPLICATION=5|");
}

void TestPaymentConditions::composeRequest()
{
    QFETCH(int, prepayment);
    QFETCH(int, moment);
    QFETCH(QString, request);

    // The starting share is always different from the target one, so the change handler runs even
    // for the full-prepayment row.
    TPayConditionData d = record(prepayment == 100 ? 50 : 100, 1);
    d.PrepaymentPeriod = 45;
    auto dialog = open(d);
    dialog->nePrepayment->setValue(prepayment);
    // Picking a moment by its id sends another request, and lastRequest then holds the one made
    // for the final choice.
    if (moment > 0)
        dialog->cbPrepaymentMoment->setCurrentIndex(dialog->cbPrepaymentMoment->findData(moment));

    // The server only keeps what it parsed from the latest call, so it checks operation, account
    // key and fragment of the final state.
    const auto sent = m_server->lastRequest();
    QCOMPARE(sent.operation, QStringLiteral("GetPaymentCondTxt"));
    QCOMPARE(sent.account, DialogKey);
    QCOMPARE(sent.request, request);
    QCOMPARE(dialog->mPayCondition->toPlainText(), Wording);
}

void TestPaymentConditions::composeFailure_data()
{
    QTest::addColumn<bool>("fault");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("refused") << false << QStringList{};
    QTest::newRow("transport failure") << true << QStringList{"Access violation"};
}

void TestPaymentConditions::composeFailure()
{
    QFETCH(bool, fault);
    QFETCH(QStringList, boxes);

    auto dialog = open(record(100, 1));
    QCOMPARE(dialog->mPayCondition->toPlainText(), Wording);
    // A one-off reply, used by the next request only. The false result stands for a refusal by the
    // server, and the fault for a transport failure.
    m_server->enqueue(QStringLiteral("GetPaymentCondTxt"),
                      fault
                          ? FakeReply::fault(QStringLiteral("Access violation"))
                          : FakeReply::result(false, QStringLiteral("ignored"), QStringLiteral("Ошибка"), 3));
    // Moving from moment 1 to moment 5 is the change that sends the request meeting the queued
    // reply.
    dialog->cbPrepaymentMoment->setCurrentIndex(1);
    // The old wording is cleared whatever the failure, so it cannot be saved with terms it does
    // not describe.
    QVERIFY(dialog->mPayCondition->toPlainText().isEmpty());
    // A refusal shows no box, while a fault shows its own message.
    QCOMPARE(boxTexts(), boxes);

    dialog->btnSave->click();
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Текст условия оплаты не сформирован."));
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    // The failed save leaves the dialog's record without any wording.
    QCOMPARE(dialog->PayConditionData().PayCondition, QString());
}

void TestPaymentConditions::validation_data()
{
    QTest::addColumn<int>("prepayment");
    QTest::addColumn<QString>("edits"); // "name=value;..."; an empty value clears the edit
    QTest::addColumn<QString>("message");

    // At 0 the proposal is 40 and 60. Raising stage 1 to 50 makes 50 + 60 = 110.
    QTest::newRow("total 110") << 0 << "neDelay1=50"
                               << "Суммарный процент предоплаты и отсрочки должен быть равен 100";
    // At 40 the proposal is 40, 40 and 20. Lowering stage 2 to 10 makes 40 + 40 + 10 = 90.
    QTest::newRow("total 90") << 40 << "neDelay2=10"
                              << "Суммарный процент предоплаты и отсрочки должен быть равен 100";
    QTest::newRow("stage 1 term cleared") << 70 << "neDelay1Period="
                                          << "Необходимо заполнить поле \"Срок отсрочки 1-ый этап\"";
    QTest::newRow("stage 1 term 0") << 70 << "neDelay1Period=0"
                                    << "Необходимо заполнить поле \"Срок отсрочки 1-ый этап\"";
    // The total is still 100 here (0 + 0 + 100), so it is the empty stage-1 share that fails.
    QTest::newRow("stage 1 share 0") << 0 << "neDelay1=0;neDelay2=100"
                                     << "Необходимо заполнить поле \"Размер отсрочки 1-ый этап\"";
    QTest::newRow("stage 2 term cleared") << 0 << "neDelay2Period="
                                          << "Необходимо заполнить поле \"Срок отсрочки 2-ой этап\"";
    // At 20 both stages are in use (40 and 40), so the stage-2 term is checked.
    QTest::newRow("stage 2 term 0") << 20 << "neDelay2Period=0"
                                    << "Необходимо заполнить поле \"Срок отсрочки 2-ой этап\"";
    // Index -1 clears the selection without emptying the list.
    QTest::newRow("no deferral moment") << 70 << "cbDelayMoment=-1"
                                        << "Необходимо заполнить поле \"Момент отсрочки\"";
}

void TestPaymentConditions::validation()
{
    QFETCH(int, prepayment);
    QFETCH(QString, edits);
    QFETCH(QString, message);

    const TPayConditionData original = record(100, 1);
    auto dialog = open(original);
    dialog->nePrepayment->setValue(prepayment);
    // Each entry is "name=value". section(…, 1) keeps everything after the first '=', so an empty
    // value means "clear".
    for (const QString &edit : edits.split(QLatin1Char(';'))) {
        const QString name = edit.section(QLatin1Char('='), 0, 0);
        const QString value = edit.section(QLatin1Char('='), 1);
        if (auto *box = dialog->findChild<QComboBox *>(name)) {
            // Combo boxes are looked up first. Any other name must be a NumberEdit, or the row
            // fails and names the edit.
            box->setCurrentIndex(value.toInt());
        } else {
            auto *number = dialog->findChild<ui::NumberEdit *>(name);
            QVERIFY2(number, qPrintable(name));
            if (value.isEmpty())
                number->clear();
            else
                number->setValue(value.toInt());
        }
    }
    // No box before saving, so the one message checked afterwards comes from the save checks
    // alone.
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());

    dialog->btnSave->click();
    QCOMPARE(boxTexts(), QStringList{message});
    QCOMPARE(ui::MessageBox::lastBox().title, QStringLiteral("TimberDesk"));
    QCOMPARE(ui::MessageBox::lastBox().icon, ui::Icon::Information);
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    // A refused save leaves the dialog's record exactly as it was opened.
    QCOMPARE(numbers(dialog->PayConditionData()), numbers(original));
}

void TestPaymentConditions::clearedTermStaysBlankWhenTheFocusMoves()
{
    auto dialog = open(record(100, 1));
    dialog->nePrepayment->setValue(70);
    // Real key input and Tab focus changes need a shown, active window, and the focus checks below
    // would fail without it.
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    ui::NumberEdit *term = dialog->neDelay1Period;
    QCOMPARE(term->text(), QStringLiteral("30"));

    // The user empties the term and goes on to the next field with Tab, then types a long term in
    // the second stage and leaves that too.
    term->setFocus();
    QTRY_VERIFY(term->hasFocus());
    // Select-all and Backspace empty the edit the way a user would, instead of through setValue or
    // clear.
    QTest::keyClick(term, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(term, Qt::Key_Backspace);
    QTest::keyClick(term, Qt::Key_Tab);
    QVERIFY(!term->hasFocus());
    QCOMPARE(term->text(), QString());
    // Blank stays separate from zero after focus leaves. The empty text is not turned into 0,
    // which is why save can still report the field as unfilled.
    QVERIFY(term->isBlank());
    // Letters and a term beyond the maximum cannot be typed.
    term->setFocus();
    // The letter is rejected and the fifth digit goes past the edit's maximum, leaving 9999.
    QTest::keyClicks(term, QStringLiteral("x99999"));
    QCOMPARE(term->text(), QStringLiteral("9999"));
    QTest::keyClick(term, Qt::Key_Tab);
    // Once focus has gone, the value is shown with a group separator.
    QCOMPARE(term->text(), QStringLiteral("9 999"));
    term->setFocus();
    QTest::keyClick(term, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(term, Qt::Key_Delete);
    // Cleared again, this time with Delete, before saving.
    QTest::keyClick(term, Qt::Key_Tab);

    QTest::mouseClick(dialog->btnSave, Qt::LeftButton);
    QCOMPARE(boxTexts(), QStringList{"Необходимо заполнить поле \"Срок отсрочки 1-ый этап\""});
    QVERIFY(dialog->isVisible());
    // A failed save leaves the edit blank, not filled with a value.
    QCOMPARE(term->text(), QString());
}

void TestPaymentConditions::save_data()
{
    QTest::addColumn<int>("prepayment");
    QTest::addColumn<int>("moment"); // prepayment moment to pick, -1 to keep the first
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<QString>("fragment");

    // DeliveryValue, Prepayment, PrepaymentPeriod, PrepaymentMoment, PrepaymentDays, Delay1, Delay1Period,
    // Delay2, Delay2Period, DelayDays, DelayMoment
    QTest::newRow("full ahead") << 100 << 5 << QList<int>{7, 100, 45, 5, 2, -1, -1, -1, -1, -1, -1}
                                << rq("PREPAYMENT_CUR=100|PREPAYMENT_TERM_CUR=45|PREPAYMENT_MOMENT_CUR=5|"
                                      "PREPAYMENT_DAY_CUR=2|USL_OPL=") +
                                       Wording + Del;
    // The expected rows store a prepayment term of 45 although save opens the record with 12. The
    // proposed stage-1 term of 30 and deferral moment 3 are stored as proposed.
    QTest::newRow("70 and 30") << 70 << -1 << QList<int>{7, 70, 45, 1, 2, 30, 30, -1, -1, 2, 3}
                               << rq("PREPAYMENT_CUR=70|PREPAYMENT_TERM_CUR=45|PREPAYMENT_MOMENT_CUR=1|"
                                     "PREPAYMENT_DAY_CUR=2|DEFERRED_1_CUR=30|DEFERRED_TERM_1_CUR=30|"
                                     "DEFERRED_MOMENT_CUR=3|DEFERRED_DAY_CUR=2|USL_OPL=") +
                                      Wording + Del;
    // With nothing paid ahead the prepayment share and moment are stored as -1 and left out of the
    // fragment, while the record's term of 12 stays.
    QTest::newRow("nothing ahead") << 0 << -1 << QList<int>{7, -1, 12, -1, -1, 40, 30, 60, 60, 2, 3}
                                   << rq("DEFERRED_1_CUR=40|DEFERRED_TERM_1_CUR=30|DEFERRED_2_CUR=60|"
                                         "DEFERRED_TERM_2_CUR=60|DEFERRED_MOMENT_CUR=3|DEFERRED_DAY_CUR=2|"
                                         "USL_OPL=") +
                                          Wording + Del;
}

void TestPaymentConditions::save()
{
    QFETCH(int, prepayment);
    QFETCH(int, moment);
    QFETCH(QList<int>, stored);
    QFETCH(QString, fragment);

    // Same rule as composeRequest: start from a different share, so setting the target is a real
    // change.
    TPayConditionData d = record(prepayment == 100 ? 50 : 100, 1);
    d.PrepaymentPeriod = 12;
    auto dialog = open(d);
    dialog->nePrepayment->setValue(prepayment);
    if (moment > 0)
        dialog->cbPrepaymentMoment->setCurrentIndex(dialog->cbPrepaymentMoment->findData(moment));

    // The click is set to happen once exec has shown the dialog modally, so exec returns through
    // the real save path.
    testsupport::whenModal<TFPaymentConditions>([](TFPaymentConditions &shown) { shown.btnSave->click(); });
    QCOMPARE(dialog->exec(), int(QDialog::Accepted));
    QCOMPARE(boxTexts(), QStringList());
    QCOMPARE(numbers(dialog->PayConditionData()), stored);
    QCOMPARE(dialog->PayConditionData().PayCondition, Wording);
    // Checks that the stored record turns into the fragment the caller sends, not only that its
    // fields hold the right values.
    QCOMPARE(protocol::PayConditionFragment(dialog->PayConditionData()), fragment);
}

void TestPaymentConditions::closeKeepsCallersRecord()
{
    TPayConditionData callers = record(100, 1);
    callers.PayCondition = QStringLiteral("прежнее условие");
    {
        auto dialog = open(callers);
        dialog->nePrepayment->setValue(0);
        testsupport::whenModal<TFPaymentConditions>(
            [](TFPaymentConditions &shown) { shown.btnClose->click(); });
        QCOMPARE(dialog->exec(), int(QDialog::Rejected));
        // The dialog's own copy is untouched too, so a caller reading it by mistake gets the old terms.
        QCOMPARE(numbers(dialog->PayConditionData()), numbers(record(100, 1)));
    }
    // The dialog works on its own copy, so changes that are closed away never reach the caller's
    // record.
    QCOMPARE(numbers(callers), numbers(record(100, 1)));
    QCOMPARE(callers.PayCondition, QStringLiteral("прежнее условие"));
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
}

void TestPaymentConditions::localExchange()
{
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    QString key;
    // The session is opened inside the host for the login "buyer1", and its key is then used for
    // both the state and the dialog.
    host.run(
        [&](ExchangeServer &s) { key = s.market().openSession(s.market().accounts.byLogin("buyer1")->id); });
    TradingState &state = TradingState::instance();
    state.SessionKey = key;
    state.SessionId = 12;
    m_trading->setBasePath(host.tradingBasePath());
    // Emptied first, so both loads below are known to fill the global lists from this exchange.
    clearReferenceLists();
    QVERIFY(referencelists::loadPaymentMoments(*m_trading));
    QVERIFY(referencelists::loadPaymentConditions(*m_trading));

    TPayConditionData d = record(100, 1);
    d.PrepaymentPeriod = 45;
    // Built from the global lists the client itself uses, including the volume list just loaded.
    TFPaymentConditions dialog(nullptr, *m_trading, key, VolumeList, PaymentMomentList, PaymentConditionList,
                               d);
    QCOMPARE(dialog.mPayCondition->toPlainText(),
             QStringLiteral(
                 "Предоплата 100% в течение 45 календарных дней с даты регистрации договора на Бирже."));

    // The exchange writes the wording for the proposed split of 70 and 30, with deferral moment 3.
    dialog.nePrepayment->setValue(70);
    const QString wording =
        QStringLiteral("Предоплата 70% в течение 45 календарных дней с даты регистрации "
                       "договора на Бирже; отсрочка платежа: 30% в течение 30 календарных "
                       "дней с даты вывозки древесины с лесосеки.");
    QCOMPARE(dialog.mPayCondition->toPlainText(), wording);
    testsupport::whenModal<TFPaymentConditions>([](TFPaymentConditions &shown) { shown.btnSave->click(); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(dialog.PayConditionData().PayCondition, wording);
    // The same record as the "70 and 30" row of save_data, now reached through lists and wording
    // from the exchange instead of the fake server.
    QCOMPARE(numbers(dialog.PayConditionData()), (QList<int>{7, 70, 45, 1, 2, 30, 30, -1, -1, 2, 3}));
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
}

// Q_OBJECT is declared in this .cpp, so the generated moc file is included here for the test class
// to link.
QTEST_MAIN(TestPaymentConditions)
#include "tst_paymentconditions.moc"
