#pragma once

class WakeSignal;

// The system calls a connection that a thread drives itself needs (net/RenameBatch.h), kept in
// this room with the other system calls.

// Until socket can be read (or written too, with writable), wake is raised, or timeoutMs has
// passed. socket -1: wake and the time alone; wake null: the socket and the time alone; neither:
// a pause. Does not drain wake.
void waitForSocket(int socket, bool writable, const WakeSignal* wake, int timeoutMs) noexcept;

// Ends both directions of a connected socket at once: a later goodbye on it does not wait for a
// peer that may no longer answer.
void shutDownSocket(int socket) noexcept;
