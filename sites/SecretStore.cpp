#include "sites/SecretStore.h"

SecretStore::~SecretStore() = default;
