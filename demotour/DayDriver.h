#pragma once

#include "StartupAnswers.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>

class QFile;
class QMessageBox;
class QWidget;
class QTimer;
class TFMain;
namespace desk {
struct CallTrace;
}

// An unattended trading day in the real window: it logs in as the tour does, then acts on the market
// by the intentions of its role until the broker closes the session, and ends the program by itself.
// A buyer bids one step on its planned lots whenever it does not lead them, up to its limit; a seller
// corrects a few of its lots in the third period; the broker fixes the deals once in a paused bidding
// period. Every call and every box goes to files in its folder, and when the session closes what the
// window's lists show last goes to final.json, so that a run can be checked against the exchange.
class DayDriver : public QObject
{
    Q_OBJECT
public:
    struct Intentions
    {
        QStringList planLots;     // buyer: the lot numbers it wants
        double limitFactor = 1.3; // buyer: its limit, as a share of the lot's cost when first seen
        int corrections = 2;      // seller: own lots it corrects in the third period
        bool fixDeals = true;     // broker: fixes the deals once while bidding is paused
    };
    // intentions.json of the folder; a missing file gives the defaults, a bad one an error.
    static Intentions readIntentions(const QString &file, QString *error);

    static constexpr int TickMs = 100;
    static constexpr int BoxHoldMs = 1000;

    DayDriver(QString folder, QString login, QString password, Intentions intentions,
              QObject *parent = nullptr);
    ~DayDriver() override;

    // 0 once the session closed and the final state was written; 1 when the program ended before.
    int finalCode();

private:
    enum class Stage { Idle, Selecting, Opening, Stepped, Sent };

    void tick();
    bool answerBoxes();
    void setUp(TFMain &main);
    void actAsBuyer(TFMain &main);
    void actAsSeller(TFMain &main);
    void actAsBroker(TFMain &main);
    // Bidding is over for the day: the deals tab stays open, so its last read is the day's deals.
    bool biddingOver() const;
    void showTab(TFMain &main, QWidget *page);
    void recordCall(const desk::CallTrace &call);
    void recordBox(const QString &title, const QString &text, int icon, int open);
    // The session is over: the last state is written and the window closed as a user closes it.
    void closeDay(TFMain &main);
    void writeFinal(TFMain &main);
    void end(int code, const QString &reason);
    void say(const QString &text) const;

    QString m_folder;
    Intentions m_intentions;
    StartupAnswers m_answers;
    QTimer *m_timer;
    std::unique_ptr<QFile> m_calls;
    std::unique_ptr<QFile> m_boxes;
    bool m_setUp = false;
    bool m_sessionClosed = false;
    // After the close: the tabs to read once more, the one at hand, and when its read was asked.
    QList<QWidget *> m_closeReads;
    int m_closeStep = 0;
    qint64 m_readAsked = -1;
    QElapsedTimer m_readWait;
    QHash<QString, qint64> m_lastRead; // operation -> when its last call ended (ms since the epoch)
    // The box being read, and since when.
    QPointer<QMessageBox> m_box;
    QElapsedTimer m_boxShown;
    bool m_closing = false;
    bool m_ended = false;
    int m_code = 1;

    // The act under way: what was chosen, and since when it waits for the window.
    Stage m_stage = Stage::Idle;
    int m_demandId = -1;
    QString m_lot;
    double m_cost = 0;
    QElapsedTimer m_since;
    QHash<QString, double> m_limits; // buyer: lot -> limit, fixed when first seen
    QHash<int, double> m_tried;      // buyer: demand -> the cost last bid from (never twice)
    QSet<int> m_corrected;           // seller: demands corrected
    bool m_reviewSeen = false;
    bool m_dealsFixed = false; // broker
    int m_acts = 0;
};
