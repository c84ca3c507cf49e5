#pragma once

#include <functional>

class QGuiApplication;

// The display's X server going away (a development machine's screen: Xvfb ended, killed, or its
// machine's session closed). Qt's xcb platform and the X library then end the process with exit()
// wherever they notice it, the render thread's GL calls among them, and the display died in its
// static destructors with the render thread still drawing: no settings saved, no word of why.
// Instead the display ends in order on the GUI thread and says in one line which X server it lost.
namespace ScreenLoss {

// Takes over the end on a lost X server for `app` (on the xcb platform; elsewhere nothing to do).
// `end` is the display's orderly end (the services stopped, the logs flushed); after it the
// process exits with code 1. Call once the event log handler is installed.
void arm(QGuiApplication &app, std::function<void()> end);

} // namespace ScreenLoss
