#pragma once

#include <string>

// secret-tool (Debian's libsecret-tools) reaches the session's Secret Service on its own, apart
// from QtKeychain, so a test can put entries there as an earlier build did and see what really
// lies in the keyring.

// Stores secret under that service and key as QtKeychain stores binary data (base64, its
// schema), with that label; false when secret-tool failed.
bool storeWithSecretTool(const std::string& service, const std::string& key, const std::string& label,
                         const std::string& secret);

// The labels of the items of that service and key, one a line, as secret-tool lists them.
std::string labelsFromSecretTool(const std::string& service, const std::string& key);
