#pragma once

#include <functional>

// Runs fn inside a running event loop, as the display's own requests run (a quit request is
// honoured only there).
void runInEventLoop(const std::function<void()> &fn);
