#include "storage/TDM2.h"

TDM2::TDM2(const QString &keyFile) : m_cipher(keyFile), m_local(m_cipher) {}
