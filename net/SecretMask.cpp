/*
 * Masks a secret wherever it occurs in a text, resuming each search after the mask.
 */
#include "net/SecretMask.h"

std::string withoutSecret(std::string text, const std::string& secret)
{
    // An empty secret would be found at each position, and the loop would never end.
    if (secret.empty())
        return text;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 5))
        text.replace(at, secret.size(), "*****");
    return text;
}
