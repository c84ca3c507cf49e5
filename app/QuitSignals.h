#pragma once

class QCoreApplication;

// SIGTERM (the supervisor's stop), SIGINT and SIGHUP end the display the way its own quit does:
// the event loop ends and start-up's orderly end runs (the microcontroller's watchdog switched
// off, the serial line closed, pending saves written), with exit code 0.
namespace QuitSignals {

// Catches the three signals from now on; call it first thing in main. One that arrives before the
// event loop runs is kept until it does: start-up finishes first, so everything it opened is closed
// again in order. After the first, SIGTERM and SIGINT take their default action again, so that a
// hung end can still be cut short. A signal ignored at exec stays ignored.
void install();

// Turns caught signals into a quit of `app`; call right before its event loop starts.
void deliverTo(QCoreApplication *app);

} // namespace QuitSignals
