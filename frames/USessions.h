#pragma once

#include "SessionReaders.h"

#include <QDialog>
#include <QString>
#include <QVector>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class TradingServer;

namespace startup {
class SessionChoice;
}

// One session offered by the session choice.
using TSessionEntry = readers::SessionEntry;

// The session choice dialog: lists the standing-timber sessions of the section.
class TFSessions : public QDialog
{
    Q_OBJECT
public:
    explicit TFSessions(QWidget *parent = nullptr);

    // Asks GetSessions; returns the number of sessions offered (0 for none or a failure).
    // With exactly one the session is already taken into the trading state.
    int Init();
    // Uses this server instead of TradingServer::instance() (tests).
    void setServer(TradingServer *server) { m_server = server; }

    // Rebuilt by every Init; stays after the dialog is gone.
    static const QVector<TSessionEntry> &sessionTable();

    void btnInputClick();
    void btnExitClick();

    QLabel *RzLabel3 = nullptr;
    QComboBox *cbSessions = nullptr;
    QPushButton *btnInput = nullptr;
    QPushButton *btnExit = nullptr;

private:
    int fill(const QList<TSessionEntry> &offered);
    void takeSession(const TSessionEntry &entry);

    TradingServer *m_server = nullptr;
};

// The start-up chain's view of the dialog.
std::unique_ptr<startup::SessionChoice> createSessionChoice();
