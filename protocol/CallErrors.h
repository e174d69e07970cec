#pragma once

#include <QString>
#include <QStringList>

// How a failed trading call is shown to the user.
namespace protocol {

class SoapError;

struct ErrorDisplay
{
    QString text;                  // always goes to the status label
    bool box = true;               // also shown in a message box
    bool registrationLost = false; // the session key is no longer valid: polls stop for good
};

// Classifies a transport failure or SOAP fault. The tests run in a fixed order and the first that
// matches decides; each test looks at the HTTP status or network failure first and at the message
// text second, so a failure is recognised whatever words the transport chose for it.
ErrorDisplay classifyCallError(const SoapError &error, int sessionStage, int role);

// Every text of the table above (all but a fault's own words, which are shown as they came).
QStringList callErrorTexts();

} // namespace protocol
