#pragma once

#include <string>

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
int freeLoopbackPort();
// Connects to the port on 127.0.0.1 and closes again at once; whether anything accepted.
bool acceptsConnections(int port);
// Waits, a bounded while, until something accepts connections on the port; throws naming the
// server when nothing does.
void waitUntilAccepting(int port, const std::string& server);
