#pragma once

class QCoreApplication;

// SIGINT and SIGTERM end the application's event loop, so everything is torn down in order.
void QuitOnSignal(QCoreApplication &app);
