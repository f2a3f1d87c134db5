#pragma once

#include <memory>
#include <string>

#include "net/FtpLink.h"

class FtpLink::Impl
{
public:
    static std::unique_ptr<FtpLink> connect(const std::string& server, const std::string& user,
                                            const std::string& password, int port, bool passive);
};
