#pragma once

#include "StartupAnswers.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>

class QTimer;
class QWidget;
struct TradingState;

// A hands-off walk through start-up for the demo: it answers each window as a user would (logs in,
// closes the notices, picks the session), then takes the leg of steps that fits the role that logged
// in (a buyer bids one price step on the first lot, opens its activity, raises the lot clock warning so
// that the alert comes), saves a numbered screenshot of each step and ends the program. It ends with code 0
// only when it reached its last step; any other end says why.
class DemoTour : public QObject
{
    Q_OBJECT
public:
    enum class Act {
        Look,     // nothing to do: the window is photographed as it is
        Click,    // press the named button
        StepUp,   // raise the named spin box by one step
        Set,      // set the named spin box to the step's value
        Tab,      // open the named tab page of the main window
        Write,    // put the step's text into the named text edit
        StepUpBy, // raise the named spin box by the step's value of steps, one press each
        ClickRow, // click a row of the named grid (the step's row picker, else row `value`) as a user
        WaitFor, // wait up to `value` ticks until the step's condition holds; the tour fails if it never does
        OpenFile, // press the named button with the file `text` (in the examples folder) as the answer to its
                  // file question
    };
    // Which market a step belongs to: some are shown only where the agents of a scenario trade.
    enum class Market { Any, Living, Still };
    struct Step
    {
        const char *name; // printed and used in the screenshot's file name
        int settleTicks;  // ticks to wait first, so the window can lay out or the server answer
        Act act;
        const char *widget;         // object name of what the act works on
        bool shoot;                 // photograph the window of the widget (a dialog's own) after the act
        const char *showToo;        // another widget the screenshot must show (a side panel scrolls to both)
        int value = 0;              // what Set puts in
        const char *text = nullptr; // what Write puts in
        Market market = Market::Any;
        bool (*until)(const DemoTour &, QWidget *main) = nullptr; // WaitFor's condition
        int (*pickRow)(QWidget *main) = nullptr;                  // ClickRow's row, 0-based; -1: none
    };
    struct Leg
    {
        const char *who;
        bool (*fits)(const TradingState &);
        QVector<Step> steps;
    };
    // The legs in the order they are tried; the last fits everyone.
    static const QVector<Leg> &legs();

    static constexpr int TickMs = 250;

    DemoTour(QString folder, QString login, QString password, QObject *parent = nullptr);

    // Logs in with the certificate whose name starts with the login, the password being its key's.
    void setCertificateLogin(bool certificate)
    {
        m_certificateLogin = certificate;
        m_answers.setPasswordLogin(!certificate);
    }
    void setGiveUpSeconds(int seconds) { m_giveUpSeconds = seconds; }
    // The exchange runs the agents of a scenario: the tour shows the market moving (an outbid, a
    // deal by the clock, a counter demand); on a still market those steps are left out.
    void setLivingMarket(bool living) { m_living = living; }
    // Whether an alert of this kind (desk::AlertKind) has come since the main window opened.
    bool sawAlert(int kind) const { return m_alertKinds.contains(kind); }
    // Used by tests: 0 ticks at every turn of the event loop, so the tour meets every state a
    // window passes through.
    void setTickInterval(int ms);
    // Tests keep their own event loops running: then the tour only closes what it left open.
    void setEndsProgram(bool ends) { m_endsProgram = ends; }

    bool ended() const { return m_ended; }
    int exitCode() const { return m_code; }
    const QString &reason() const { return m_reason; }
    // What the program returns once start-up and the message loop are over: a tour that did not
    // reach its end by then failed.
    int finalCode();

signals:
    void finished(int code);

private:
    void tick();
    bool answerBoxes();
    bool answerStartupWindows();
    void walkLeg(QWidget *main);
    bool perform(const Step &step, QWidget *main);
    bool answerCertificateLogin(QWidget *dialog);
    void shoot(QWidget *w, const QString &name);
    void fail(const QString &reason);
    void end(int code, const QString &reason);
    void windDown();

    QString m_folder;
    QString m_login;
    QString m_password;
    bool m_certificateLogin = false;
    bool m_fileOpened = false; // the box after an opened file is the file's result, no failure
    QTimer *m_timer;
    StartupAnswers m_answers;
    QString m_at = QStringLiteral("start-up");
    QElapsedTimer m_running;
    int m_giveUpSeconds = 60;
    int m_shots = 0;
    const Leg *m_leg = nullptr;
    int m_stepIndex = 0;
    int m_settle = 0;
    QString m_pendingShot;
    QPointer<QWidget> m_shotWindow;
    bool m_endsProgram = true;
    bool m_living = false;
    int m_waited = 0;       // ticks a WaitFor step has waited
    QSet<int> m_alertKinds; // desk::AlertKind of the alerts seen
    bool m_ended = false;
    int m_code = 1;
    QString m_reason;
};
