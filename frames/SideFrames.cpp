/*
 * Registers three creators on the main window that build the messages, deposit and comparison
 * frames on demand. Each creator records its frame in one shared SideFrames record and hooks the
 * frame to the window: a list poll for its tab, the staff-controls signal, or the sale-demands
 * panel. The record is owned jointly by the returned pointer, each creator and the window's
 * lastMessageId reader. Its QPointer fields read null until a creator has run and again once that
 * frame is destroyed.
 */
#include "SideFrames.h"

#include "SaleDemandsPanel.h"
#include "TradingState.h"
#include "UCompareDemands.h"
#include "UDeposit.h"
#include "UMain.h"
#include "UMessage.h"

std::shared_ptr<SideFrames> attachSideFrames(TFMain &window, TradingServer &server, TradingState &state,
                                             const QString &softwareId)
{
    auto frames = std::make_shared<SideFrames>();
    // The creator runs after this function returns, so softwareId is copied; window, server and
    // state are held by reference and must outlive the creators.
    window.frameCreators.messages = [&window, &server, &state, softwareId, frames](QWidget *parent) {
        auto *frame = new TFMessage(parent, softwareId, server, state, state.Role);
        frames->messages = frame;
        window.setListPoll(TFMain::pgMessages, [frame] {
            frame->GetAllTradersMsg(false);
            frame->GetMessages();
            // Templates are fetched only for a broker role; messages of all traders and the
            // messages themselves are fetched on every poll.
            if (isBrokerRole(frame->Role()))
                frame->GetTemplates();
        });
        return frame;
    };
    window.frameCreators.deposit = [&window, &server, &state, frames](QWidget *parent) {
        // The frame's status texts go to the main window's status line through this callback.
        auto *frame = new TFDeposit(parent, state.SessionId, server, state,
                                    [&window](const QString &text) { window.ShowStatus(text); });
        frames->deposit = frame;
        // The deposit's action panel is shown or hidden together with the staff's controls.
        QObject::connect(&window, &TFMain::staffControlsShown, frame, &TFDeposit::setActionsShown);
        window.setListPoll(TFMain::pgDeposit,
                           [&window, frame] { frame->GetFirmsDeposit(window.iIsNeedControlDeposit); });
        return frame;
    };
    window.frameCreators.compare = [&window, &server, &state, frames](QWidget *parent) {
        auto *frame = new TFCompareDemands(parent, state.SectionId, state.SessionId, state.SalerBuyerState,
                                           server, [&window] { window.saleDemands->CloseCompareDemands(); });
        frames->compare = frame;
        // Demand id and session must be set before CompareDemands, because the initial-edition
        // request is built from them; the session is read from state at each signal, not at frame
        // creation.
        QObject::connect(window.saleDemands, &SaleDemandsPanel::demandEditionRead, frame,
                         [frame, &state](const QString &response, int demandId, bool corrected) {
                             frame->setIsCorrected(corrected);
                             frame->setDemandID(demandId);
                             frame->setSessionID(state.SessionId);
                             frame->CompareDemands(response);
                         });
        return frame;
    };
    // Gives 0 while no messages frame exists or after it has been destroyed.
    window.lastMessageId = [frames] { return frames->messages ? int(frames->messages->LastMessageID()) : 0; };
    return frames;
}
