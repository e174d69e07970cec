#pragma once

#include "PageControls.h"
#include "TraderReaders.h"

#include <QWidget>

class QComboBox;
class QLabel;
class TradingServer;
struct TradingState;

namespace ui {
class OwnerDrawnGrid;
class PanelButton;
} // namespace ui

// The " Трейдеры " tab of staff and viewers: the traders of the session page by page, redrawn
// only when what the server says differs from what the grid shows.
class TradersTab : public QWidget
{
    Q_OBJECT
public:
    TradersTab(TradingServer &server, TradingState &state, QWidget *parent = nullptr);

    static QStringList tradersCaptions();

    void loadTraders();
    void clearTraders();
    void nextPage();
    void previousPage();
    // Another list changed the page size: the box shows it, the list keeps its place and reads
    // the new size at its next load.
    void followPageSize(int pageSize);
    // How often the grid was rebuilt; a poll with the same answer leaves it alone.
    int rebuildCount() const { return m_rebuilds; }

    ui::OwnerDrawnGrid *sgTraders = nullptr;
    ui::PanelButton *btnPreviousTrader = nullptr;
    ui::PanelButton *btnNextTrader = nullptr;
    QLabel *rpPanCurTrader = nullptr;
    QLabel *rpPanNumTrader = nullptr;
    QComboBox *cbTradersCount = nullptr;

    int TraderCurRow = 1; // CUR_TRADER: the first row wanted

signals:
    void pageSizeChanged(int pageSize);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ui::PageControls pageControls() const;
    void restartAtFirstRow();
    bool differs(const readers::TradersPage &page) const;
    void rebuild(const readers::TradersPage &page);

    TradingServer &m_server;
    TradingState &m_state;
    int m_rebuilds = 0;
    QList<readers::TraderRow> m_shown; // the rows of the grid as the server sent them
};
