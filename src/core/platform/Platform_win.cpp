/*
 * Implements the platform functions for Windows with the Win32 file, security and DPAPI calls.
 * Paths go through wide() before they reach the system. Handles and buffers the system allocates
 * are released within the function that got them, except the mutex handle, which InstanceLock
 * keeps until it is destroyed.
 */
#include "platform/Platform.h"

#include <QDir>

#include <vector>

#include <windows.h>
#include <aclapi.h>
#include <dpapi.h>
#include <malloc.h>

namespace Platform {
namespace {
std::wstring wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString(); // never the ANSI code page: "Łukasz" stays whole
}
const QByteArray kSealed = "dpapi:";
} // namespace

FileIdentity fileIdentity(const QString &path)
{
    // No access asked for: the identity of a file another process holds open is read all the same.
    HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    // Closed before the result is looked at, so the failure path does not leak the handle.
    // FILE_FLAG_BACKUP_SEMANTICS above is what lets CreateFileW open a folder too.
    CloseHandle(h);
    if (!ok)
        return {};
    // The index comes in two 32-bit halves; the high one is widened before the shift. High 1 and
    // low 2 give 4294967298.
    return {quint64(info.dwVolumeSerialNumber), (quint64(info.nFileIndexHigh) << 32) | quint64(info.nFileIndexLow), true};
}

bool restrictToOwner(const QString &path)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    // The first call has no buffer and only reports the size needed; the second fills the buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    const bool haveUser = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!haveUser)
        return false;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    // On a folder, files and folders made inside it later inherit the same entry.
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // The SID lies inside buffer, so buffer must live until SetEntriesInAclW has built the list
    // from it.
    access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid);
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    std::wstring name = wide(path);
    // protected: nothing inherited from the folder above stays
    const DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    return rc == ERROR_SUCCESS;
}

QByteArray sealKey(const QByteArray &key)
{
    DATA_BLOB in{DWORD(key.size()), reinterpret_cast<BYTE *>(const_cast<char *>(key.constData()))};
    DATA_BLOB out{};
    // UI_FORBIDDEN makes the call fail where it would otherwise show a dialog. The empty result
    // means failure, so a caller must check it before storing the text.
    if (!CryptProtectData(&in, L"NerioMarkt", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    // Base64 keeps the file plain text, and the prefix tells unsealKey which of the two forms it
    // reads.
    const QByteArray sealed = kSealed + QByteArray(reinterpret_cast<const char *>(out.pbData), int(out.cbData)).toBase64();
    LocalFree(out.pbData);
    return sealed;
}

std::optional<QByteArray> unsealKey(const QByteArray &stored)
{
    const QByteArray text = stored.trimmed();
    if (!text.startsWith(kSealed)) { // a key file written before the key was sealed
        for (char c : text)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
        return QByteArray::fromHex(text);
    }
    QByteArray blob = QByteArray::fromBase64(text.mid(kSealed.size()));
    DATA_BLOB in{DWORD(blob.size()), reinterpret_cast<BYTE *>(blob.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    // The constructor copies the bytes, so this must come before the system's buffer is wiped and
    // freed.
    const QByteArray key(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return key;
}

QString systemDataFolder()
{
    const QString programData = qEnvironmentVariable("ProgramData");
    // Without the variable the result is empty, and dataFolderFor then falls back to the
    // executable's folder.
    return programData.isEmpty() ? QString() : QDir::fromNativeSeparators(programData) + QStringLiteral("/NerioMarkt");
}

struct InstanceLock::Held
{
    HANDLE mutex = nullptr;
};

InstanceLock::InstanceLock(const QString &name) : m_name(name) {}

InstanceLock::~InstanceLock()
{
    if (m_held)
        CloseHandle(m_held->mutex);
}

bool InstanceLock::tryLock()
{
    if (m_held)
        return true;
    // Global\: every session of a terminal server sees it, so two users cannot run two programs on one database.
    const std::wstring name = (QStringLiteral("Global\\") + m_name).toStdWString();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    // Read directly after CreateMutexW, because any later system call may overwrite it.
    const DWORD error = GetLastError();
    if (!mutex)
        return false; // ERROR_ACCESS_DENIED: another user's program holds it
    if (error == ERROR_ALREADY_EXISTS) {
        // CreateMutexW returns a valid handle for an existing mutex as well. Kept open, it would
        // hold the name alive after the other program has ended.
        CloseHandle(mutex);
        return false;
    }
    // The mutex is never owned (FALSE above): its mere existence is the lock, and closing the last
    // handle removes it.
    m_held = std::make_unique<Held>(Held{mutex});
    return true;
}

void trimHeap()
{
    _heapmin();
}

} // namespace Platform
