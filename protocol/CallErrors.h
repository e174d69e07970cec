#pragma once

#include <QString>

// How a failed trading call is shown to the user.
namespace protocol {

struct ErrorDisplay
{
    QString text;                  // always goes to the status label
    bool box = true;               // also shown in a message box
    bool registrationLost = false; // the session key is no longer valid: polls stop for good
};

// Classifies the message of a transport failure or SOAP fault. The tests run in a fixed order;
// the first that matches decides.
ErrorDisplay classifyCallError(const QString &message, int sessionStage, int role);

} // namespace protocol
