#pragma once

#include <QString>

// The identifier the exchange's services know this program by.
namespace timberdesk {
inline const QString SoftwareID = QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}");
}
