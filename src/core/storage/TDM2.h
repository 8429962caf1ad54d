#pragma once

#include "storage/LocalSettingsStore.h"
#include "storage/NerioConnection.h"
#include "storage/SecretCipher.h"

// The data module: the connection to the local settings file, the connection to the Nerio database
// and the datasets every subsystem shares.
class TDM2
{
public:
    explicit TDM2(const QString &keyFile = SecretCipher::defaultKeyFile());

    LocalSettingsStore &localSettings() { return m_local; }
    NerioConnection &nerio() { return m_nerio; }
    const SecretCipher &cipher() const { return m_cipher; }

private:
    SecretCipher m_cipher;
    LocalSettingsStore m_local;
    NerioConnection m_nerio;
};
