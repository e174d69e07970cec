#pragma once

#include <QPointer>
#include <QString>
#include <memory>

class TFDeposit;
class TFMain;
class TFMessage;
class TradingServer;
struct TradingState;

// The messages and deposit frames of the main window: created by its CreateFrames on their tabs,
// read by its list poll while their tab is open, the deposit actions shown with the staff's controls.
struct SideFrames
{
    QPointer<TFMessage> messages;
    QPointer<TFDeposit> deposit;
};

// The returned record fills in when the window creates its frames.
std::shared_ptr<SideFrames> attachSideFrames(TFMain &window, TradingServer &server, TradingState &state,
                                             const QString &softwareId);
