#pragma once

#include <functional>

// Every quit the system asks for goes through here. A request made before the GUI thread's event
// loop runs (during construction of the services) has no effect; the display starts normally.
namespace QuitRequest {

// Asks the application to quit; returns false when the request was ignored.
bool request();

// Replaces what an accepted request does (tests); an empty function restores QCoreApplication::quit.
void setHandler(std::function<void()> handler);

} // namespace QuitRequest
