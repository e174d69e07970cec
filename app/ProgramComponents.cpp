/*
 * Builds the StartupFactory from the real start-up components and attaches extra parts to the
 * trading window as it is created. When a practice run is given, the updater is replaced by one
 * for practice, discovery is pointed at the run's base URL, and a copy of the run is kept inside
 * the main-window creator, so the window gets it even after the caller's object is gone.
 */
#include "ProgramComponents.h"

#include "BuyDemandPanel.h"
#include "CorrectionPanels.h"
#include "MainWindowAdapter.h"
#include "OwnDemandsTab.h"
#include "PracticeMenu.h"
#include "PracticeRun.h"
#include "SideFrames.h"
#include "SoftwareId.h"
#include "StartupAdapters.h"
#include "TraderDesk.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UMain.h"
#include "UMisc.h"
#include "UPaymentConditions.h"
#include "USessions.h"
#include "xlvClientLogin.h"

#include <QApplication>
#include <QWidget>

// All three panels share one editor, which captures the window by reference. When the dialog is
// not accepted it returns false and leaves data as it was. Otherwise it copies the dialog's data
// back.
void wirePaymentConditions(TFMain &window)
{
    // The dialog lives with the frames, which build on the trading window: it is joined here.
    const auto edit = [&window](protocol::TPayConditionData &data) {
        TFPaymentConditions dialog(&window, TradingServer::instance(), TradingState::instance().SessionKey,
                                   VolumeList, PaymentMomentList, PaymentConditionList, data);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        data = dialog.PayConditionData();
        return true;
    };
    window.buyDemand->editPayConditions = edit;
    window.editDemand->editPayConditions = edit;
    window.ownDemands->pnDemandPer3->editPayConditions = edit;
}

startup::StartupFactory programComponents(const practice::PracticeRun *practice)
{
    startup::StartupFactory f;
    f.createUpdater = [] { return std::make_unique<services::UpdaterAdapter>(); };
    f.createPathLoader = [] { return std::make_unique<services::PathLoaderAdapter>(); };
    // An empty optional means no practice run; the copy lets the main-window lambda own the run by
    // value.
    std::optional<practice::PracticeRun> run;
    if (practice) {
        run = *practice;
        f.createUpdater = [] { return std::make_unique<practice::NoUpdate>(); };
        f.adjustDiscovery = [base = practice->baseUrl](startup::PathLoader &discovery) {
            practice::pointDiscoveryAt(discovery, base);
        };
    }
    f.createLogin = login::createStartupLogin;
    f.createNoticeBoard = [] { return std::make_unique<services::NoticeBoardAdapter>(); };
    f.createSessionChoice = createSessionChoice;
    f.createMainWindow = [run] {
        auto adapter = createMainWindow();
        // Relies on createMainWindow returning a MainWindowAdapter; the cast is not checked.
        TFMain &window = static_cast<MainWindowAdapter &>(*adapter).form();
        wirePaymentConditions(window);
        attachSideFrames(window, TradingServer::instance(), TradingState::instance(), timberdesk::SoftwareID);
        deskui::attachTraderDesk(window, TradingServer::instance(), TradingState::instance());
        attachPracticeMenu(window, run);
        return adapter;
    };
    // Reactivates whichever window is active at that moment, or does nothing when none is.
    f.bringToForeground = [] {
        if (QWidget *w = QApplication::activeWindow())
            w->activateWindow();
    };
    return f;
}
