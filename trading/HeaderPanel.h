#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The main window's header (panHeader): the exchange's name, the session, the version, the
// user's role, the period with its state and time left, the exchange clock, and the window's own
// minimise and close buttons.
class HeaderPanel : public QWidget
{
    Q_OBJECT
public:
    explicit HeaderPanel(QWidget *parent = nullptr);

    // The exchange's name, and the version below it, placed as start-up places them.
    void showExchangeAndVersion(const QString &fileVersion);
    // lblSessionName gets this caption, moves 30 pixels from the top and is shown.
    void showSessionName(const QString &caption);
    // The caption of the role: staff have none, traders the side they take, others the viewer's.
    void showRoleCaption(bool staff, bool trader, bool buyer);

    QLabel *XELVOLabel = nullptr;
    QLabel *XELVOLabelShade = nullptr;
    QLabel *lblPVersion = nullptr;
    QLabel *lblSessionName = nullptr;
    QLabel *lblCaptionSaler = nullptr;
    QLabel *lblCaptionBuyer = nullptr;
    QLabel *lblCaptionViewer = nullptr;
    QLabel *lblExchangeTime = nullptr;
    QLabel *lblNamePeriod = nullptr;
    QLabel *lblPeriodState = nullptr;
    QLabel *lblRemaindTime = nullptr;
    QPushButton *btnMinimize = nullptr;
    QPushButton *RzPanel2 = nullptr;
};
