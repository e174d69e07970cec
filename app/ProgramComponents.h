#pragma once

#include "StartupComponents.h"

// The real components of the start-up chain: discovery, update check, login, notices, session
// choice and the main trading window.
startup::StartupFactory programComponents();

class TFMain;
// Lets the bid panel of the window open the payment conditions dialog.
void wirePaymentConditions(TFMain &window);
