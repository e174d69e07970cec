#pragma once

#include <QPointer>
#include <QString>
#include <memory>

class TFCompareDemands;
class TFDeposit;
class TFMain;
class TFMessage;
class TradingServer;
struct TradingState;

// The messages, comparison and deposit frames of the main window: created by its CreateFrames,
// read by its list poll while their tab is open, the deposit actions shown with the staff's controls.
struct SideFrames
{
    QPointer<TFMessage> messages;
    QPointer<TFDeposit> deposit;
    QPointer<TFCompareDemands> compare;
};

// The returned record fills in when the window creates its frames.
std::shared_ptr<SideFrames> attachSideFrames(TFMain &window, TradingServer &server, TradingState &state,
                                             const QString &softwareId);
