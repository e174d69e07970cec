#pragma once

#include "StartupComponents.h"

namespace practice {
struct PracticeRun;
}

// The real components of the start-up chain: discovery, update check, login, notices, session
// choice and the main trading window. In a practice run discovery asks the run's exchange, there
// is no update check and the window shows that it is a practice run.
startup::StartupFactory programComponents(const practice::PracticeRun *practice = nullptr);

class TFMain;
// Lets the bid panel of the window open the payment conditions dialog.
void wirePaymentConditions(TFMain &window);
