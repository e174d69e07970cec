#pragma once

class QCoreApplication;

// SIGINT and SIGTERM end the application's event loop, so everything is torn down in order.
void QuitOnSignal(QCoreApplication &app);

// End of standard input ends the event loop too: a program that started this one through a pipe
// takes it down with it however that program ends.
void QuitWhenInputCloses(QCoreApplication &app);
