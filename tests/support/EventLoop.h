#pragma once

#include <functional>

// Runs fn inside a running event loop, as the display's own requests run (a quit request is
// honoured only there).
void runInEventLoop(const std::function<void()> &fn);
// Runs an event loop, as the display's main loop, until pred holds or ms pass; pred is asked every
// 10 ms, never while it is asked already, and once more at the end when it has not held.
bool waitUntil(const std::function<bool()> &pred, int ms = 30000);
