#pragma once

#include "MessageReaders.h"

#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QTextEdit;
class TradingServer;
struct TradingState;

namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// The tab "Сообщения": traders write to the broker; the broker writes to one trader or to all,
// with templates, and picks the trader from the session's traders grouped by firm. New messages
// come by the main window's list poll (GetAllTradersMsg, GetMessages, GetTemplates).
class TFMessage : public QWidget
{
    Q_OBJECT
public:
    TFMessage(QWidget *AOwner, const QString &SoftwareID, TradingServer &ITimberIntf, TradingState &state,
              int ARole);

    void GetAllTradersMsg(bool ARefreshLists);
    void GetMessages();
    void GetTemplates();
    void SendTextMessage();
    void FillTradersGrid();
    void SortGridByColumn(ui::OwnerDrawnGrid *grid, int column);
    void SelectTraderByName(const QString &name);

    quint32 LastMessageID() const { return FLastMessageID; }
    int currentTrader() const { return FCurTrader; }
    int Role() const { return FRole; }

    QWidget *pnMessages = nullptr;
    ui::OwnerDrawnGrid *sgMessages = nullptr;
    QMenu *pmMessages = nullptr;
    QAction *miCopyText = nullptr;
    QWidget *pnTraders = nullptr;
    QLabel *pnSelect = nullptr;
    QWidget *pnFirm = nullptr;
    QLabel *lblFirm = nullptr;
    QComboBox *cbFirms = nullptr;
    ui::PanelButton *btnRefresh = nullptr;
    ui::OwnerDrawnGrid *sgTraders = nullptr;
    QWidget *pnBottom = nullptr;
    QTextEdit *mMessage = nullptr;
    ui::PanelButton *btnSend = nullptr;
    QCheckBox *chbSendAll = nullptr;
    QLabel *pnMessageSize = nullptr;
    QMenu *pmTemplates = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct StoredMessage
    {
        quint32 id = 0;
        QString sender;
        QString recipient;
        QString time;
        QString text;
    };

    void ApplyRoleLayout();
    // Stores the messages; a party the traders do not name is shown by its identifier.
    void AddReceivedMessages(const QList<readers::messages::ReceivedMessage> &messages);
    // Puts the highlight on that trader's row, or on no row when the grid does not show him; the
    // recipient follows the highlight.
    void highlightTrader(int id);
    void ShowNewMessages();
    void answerSelectedMessage();
    void copySelectedText();

    TradingServer &FTradeIntf;
    TradingState &m_state;
    QString FSoftwareID; // kept, not sent
    int FRole = 0;
    int FCurTrader = 0;
    int FOrderColMsg = -1;
    int FOrderColTr = -1;
    int FOrderDivisionMsg = 1;
    int FOrderDivisionTr = 1;
    quint32 FLastMessageID = 0;
    QStringList FFirms;
    QList<readers::messages::TraderEntry> FTraders;
    QList<StoredMessage> FMessages;
    int m_shownMessages = 0;
    int m_menuMessageRow = -1;
};
