#include "base/SecretWipe.h"

#include <cstring>

void wipeSecret(std::string& secret) noexcept
{
    // The whole buffer: a short string's inline bytes stay there after a move or a shrink.
    explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

void wipeSecret(QByteArray& secret) noexcept
{
    if (!secret.isDetached()) {
        // Shared with another copy: wiping would change that one too; only ours goes.
        secret.clear();
        return;
    }
    secret.fill('\0');
    secret.clear();
}
