#pragma once

class QWidget;

// What a panel beside the sale list needs of the sale tab: its side panel opened, closed or
// toggled (at most one open), the tab's own side buttons back at rest, and the chosen demand
// selected again. The sale panel supplies it, so the panels beside it need not know the list.
class SaleSidePanelHost
{
public:
    virtual void openSidePanel(QWidget *panel, int percentOfWidth) = 0;
    // Opens the panel, or closes it when it is the open one; true when it is open afterwards.
    virtual bool toggleSidePanel(QWidget *panel, int percentOfWidth) = 0;
    virtual bool sidePanelOpen(const QWidget *panel) const = 0;
    // btnInfoDemand and btnCompareDemands show their captions of a closed panel.
    virtual void showSideButtonsAtRest() = 0;
    // The demand selected in the sale list is selected again by the program; none selected: nothing.
    virtual void reselectSaleDemand() = 0;

protected:
    ~SaleSidePanelHost() = default;
};
