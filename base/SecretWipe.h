#pragma once

#include <QByteArray>
#include <string>

// Overwrites a password held in memory and empties it, so that it stays in no freed block once
// its owner no longer needs it. The compiler may not leave the overwrite out (explicit_bzero).
void wipeSecret(std::string& secret) noexcept;
void wipeSecret(QByteArray& secret) noexcept;
