#pragma once

#include <QDateTime>
#include <QString>

namespace desk {

// One trading call as the call pattern saw it: what was asked, what came back and how long it
// took. The request carries no session key (that travels in the SOAP header).
struct CallTrace
{
    QString operation;
    QString request;
    bool answered = false; // the server gave a result (true or false) or a SOAP fault
    bool ok = false;       // the operation's result flag
    qint32 errCode = 0;
    QString errMsg;
    QString response;
    qint32 allCount = 0;
    qint32 findCount = 0;
    QString failure;                // text of a failed call
    bool connectionFailure = false; // no usable answer: no connection, time-out, HTTP error
    bool timedOut = false;          // the answer did not come in time
    bool abandoned = false;         // the user stopped waiting: whether the exchange took it is not known
    qint64 roundTripMs = 0;
    QDateTime finishedAt;
};

} // namespace desk
