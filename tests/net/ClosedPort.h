#pragma once

#include "base/UniqueFd.h"

// A port on 127.0.0.1 that refuses every connection for as long as this object lives: bound but
// never listening, so no other test's server or data connection can take it meanwhile (a port
// of a server just stopped can be).
class ClosedPort
{
public:
    ClosedPort();

    int port() const { return m_port; }

private:
    UniqueFd m_socket;
    int m_port = 0;
};
