/*
 * Lets the user pick a trading session at start-up. Init asks the server for the section's
 * sessions through quietCall. fill rebuilds a process-wide table and the combo box in the same
 * order, so a combo index is also a table index. takeSession writes the chosen entry into the
 * TradingState singleton and moves the load stage on; it runs at once when only one session is
 * offered, and otherwise from btnInputClick. createSessionChoice wraps the dialog for the start-up
 * chain.
 */
#include "USessions.h"

#include "QuietCall.h"
#include "StartupComponents.h"
#include "TradingServer.h"
#include "TradingState.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

// A function-local static, built on first use and shared by every dialog; it outlives any one
// dialog, which is why sessionTable can be read after the dialog is gone.
QVector<TSessionEntry> &table()
{
    static QVector<TSessionEntry> sessions;
    return sessions;
}

} // namespace

TFSessions::TFSessions(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FSessions"));
    setWindowTitle(QStringLiteral("Выбор торговой сессии"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Created without a parent before the main window shows, it is a top-level window of its own
    // and so gets its task bar button.
    setFixedSize(470, 78);

    RzLabel3 = new QLabel(QStringLiteral("Сессия"), this);
    RzLabel3->setObjectName(QStringLiteral("RzLabel3"));
    RzLabel3->setGeometry(12, 14, 60, 20);

    cbSessions = new QComboBox(this);
    cbSessions->setObjectName(QStringLiteral("cbSessions"));
    cbSessions->setEditable(false);
    cbSessions->setGeometry(76, 10, 382, 24);

    btnInput = new QPushButton(QStringLiteral(" Выбрать "), this);
    btnInput->setObjectName(QStringLiteral("btnInput"));
    btnInput->setDefault(true);
    btnInput->setGeometry(286, 44, 84, 26);

    btnExit = new QPushButton(QStringLiteral("Отмена"), this);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    btnExit->setGeometry(376, 44, 84, 26);

    connect(btnInput, &QPushButton::clicked, this, &TFSessions::btnInputClick);
    connect(btnExit, &QPushButton::clicked, this, &TFSessions::btnExitClick);

    // Centres the fixed-size dialog on the primary screen's free area; with no screen it keeps the
    // default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

const QVector<TSessionEntry> &TFSessions::sessionTable()
{
    return table();
}

int TFSessions::Init()
{
    TradingState &state = TradingState::instance();
    // A negative section id means no section is known, so the server is not asked and no session
    // is offered.
    if (state.SectionId < 0)
        return 0;
    // A server set by setServer takes the place of the singleton.
    TradingServer &server = m_server ? *m_server : TradingServer::instance();
    // A refusal is not shown: start-up says there are no sessions.
    try {
        const TradingServer::Reply reply =
            quietCall(server, QStringLiteral("GetSessions"), readers::sessionsRequest(state),
                      QuietFailure::ShowException);
        return reply.ok ? fill(readers::sessionsOf(reply.Response)) : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

int TFSessions::fill(const QList<TSessionEntry> &offered)
{
    cbSessions->clear();
    QVector<TSessionEntry> &sessions = table();
    sessions.clear();
    for (const TSessionEntry &entry : offered) {
        sessions.append(entry);
        cbSessions->addItem(entry.name, entry.sessionId);
    }
    if (sessions.isEmpty())
        return 0;
    // With one entry the session is taken at once; it is still listed, and the count 1 is
    // returned.
    if (sessions.size() == 1)
        takeSession(sessions.first());
    // Selecting index 0 makes btnInputClick take the first entry if the user changes nothing.
    cbSessions->setCurrentIndex(0);
    return cbSessions->count();
}

void TFSessions::takeSession(const TSessionEntry &entry)
{
    TradingState &state = TradingState::instance();
    state.SessionId = entry.sessionId;
    state.TypeMarketId = entry.typeMarketId;
    state.SessionName = entry.name;
    state.LoadStage = loadstage::SessionChosen;
}

void TFSessions::btnInputClick()
{
    const int index = cbSessions->currentIndex();
    const QVector<TSessionEntry> &sessions = table();
    // Nothing to take: an empty list is not a choice.
    if (index < 0 || index >= sessions.size())
        return;
    takeSession(sessions.at(index));
    accept();
}

void TFSessions::btnExitClick()
{
    reject();
}

namespace {

class SessionChoiceAdapter : public startup::SessionChoice
{
public:
    int Init() override { return m_dialog.Init(); }
    // True only after accept, which btnInputClick calls once it has taken a session; Cancel or
    // closing the window gives false.
    bool ExecModal() override { return m_dialog.exec() == QDialog::Accepted; }

private:
    TFSessions m_dialog;
};

} // namespace

std::unique_ptr<startup::SessionChoice> createSessionChoice()
{
    return std::make_unique<SessionChoiceAdapter>();
}
