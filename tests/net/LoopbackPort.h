#pragma once

#include <string>

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
int freeLoopbackPort();
// Waits, a bounded while, until something accepts connections on the port; throws naming the
// server when nothing does.
void waitUntilAccepting(int port, const std::string& server);
