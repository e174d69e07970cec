#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QLabel;
class QPushButton;
class QWidget;
class TFMain;

namespace desk {
class DeskMonitor;
}
namespace historyui {
class PricePathChart;
class PricePathWindow;
class SessionOverview;
} // namespace historyui

namespace deskui {

// The pictures of what the client kept: the selected lot's price path in the demand information
// panel (and bigger in a window of its own), and the session at a glance. They read only the local
// history; nothing is asked of the exchange for them.
class MarketPictures : public QObject
{
    Q_OBJECT
public:
    // selectedDemand names the sale demand of the list's current row (-1 for none); broker tells
    // whether the overview is the market's (the broker's) or the trader's own.
    MarketPictures(TFMain &window, desk::DeskMonitor &monitor, std::function<qint32()> selectedDemand,
                   std::function<bool()> broker, QObject *parent);

    // Draws the selected lot's path again (in the panel when it is open, in the window when shown).
    void showSelectedLot();
    void openPricePathWindow();
    void openSessionOverview();

    QWidget *pnPricePath;
    historyui::PricePathChart *chPricePath;
    QPushButton *btnPricePathWindow;
    QPushButton *btnSessionOverview;
    QPointer<historyui::PricePathWindow> fmPricePath;
    QPointer<historyui::SessionOverview> fmSessionOverview;

private:
    void refreshOverview();

    TFMain &m_window;
    desk::DeskMonitor &m_monitor;
    std::function<qint32()> m_selectedDemand;
    std::function<bool()> m_broker;
};

} // namespace deskui
