#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tests/support/ServerProcess.h"

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
int freeLoopbackPort();
// Connects to the port on 127.0.0.1 and closes again at once; whether anything accepted.
bool acceptsConnections(int port);
// Starts a server on a port of its own: sets port to a free one, runs launch, which starts the
// server on it, and waits until it listens on a socket of its own process group. Another test's
// server can take that port before this one binds it, and this one then exits while the other
// accepts; so one that does not come up is started again on a new port, three times in all,
// before this throws.
std::unique_ptr<ServerProcess> startOnFreePort(const std::string& server, int& port,
                                               const std::function<std::unique_ptr<ServerProcess>()>& launch);
