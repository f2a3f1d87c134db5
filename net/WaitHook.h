#pragma once

#include <functional>

// What a transfer asks its owner while it waits for the network, at least every 100 ms: the
// windows pump their events there and the command line looks for a signal, so the calls can stay
// synchronous for their callers. The answer decides whether the transfer goes on; an abandoned
// one ends at once as a failed transfer (TransferError), and an FtpLink then logs in again for
// its next operation.
enum class WaitAnswer { GoOn, Abandon };

// sendingFile: an upload's bytes are already on their way to the server, so abandoning it
// would leave part of a file there.
using WaitHook = std::function<WaitAnswer(bool sendingFile)>;
