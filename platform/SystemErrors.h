#pragma once

#include <QString>
#include <QtGlobal>

// The calling thread's last system error code, in the Windows numbering the signing layers report
// (our platform code sets it where a Windows call would have), and the system's text for a code.
namespace platform {

quint32 GetLastError();
void SetLastError(quint32 code);

// The system's message for a code, empty when the system has none (as FormatMessage fails then).
QString SysErrorMessage(quint32 code);

} // namespace platform
