#pragma once
// Threads that nobody joins. Work that may block inside the system for as long
// as a server pleases (a read on a connection that went silent, which closing
// its handle does not end everywhere) runs on one, so that no caller ever
// waits for it: the caller gives it up instead. The work must own all it
// touches; the module holding its code stays loaded until it ends.
#include <functional>

// False when no thread could be started (the work is then dropped unrun).
bool StartDetachedThread(std::function<void()> work);
