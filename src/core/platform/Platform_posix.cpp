/*
 * Implements the platform functions for POSIX systems with stat, file permission bits and
 * QLockFile. The settings key is stored as plain hex, so its secrecy rests on the file mode that
 * restrictToOwner sets.
 */
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <cctype>

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Platform {

FileIdentity fileIdentity(const QString &path)
{
    struct stat st{};
    // stat follows symbolic links, so a link has the identity of its target; a missing path gives
    // an identity with valid false.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino), true};
}

bool restrictToOwner(const QString &path)
{
    // A folder also needs the execute bit, or its owner could not enter it.
    const QFileDevice::Permissions owner = QFileInfo(path).isDir() ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                    : QFile::ReadOwner | QFile::WriteOwner;
    return QFile::setPermissions(path, owner);
}

QByteArray sealKey(const QByteArray &key)
{
    return key.toHex();
}

std::optional<QByteArray> unsealKey(const QByteArray &stored)
{
    const QByteArray hex = stored.trimmed();
    // fromHex skips characters that are not hex digits, so without this loop a damaged text would
    // still yield some key.
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    return QByteArray::fromHex(hex);
}

QString systemDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/NerioMarkt");
}

struct InstanceLock::Held
{
    explicit Held(const QString &path) : file(path) {}
    QLockFile file;
};

InstanceLock::InstanceLock(const QString &name) : m_name(name) {}
// Held is complete only in this source, so the destructor has to be defined here.
InstanceLock::~InstanceLock() = default;

bool InstanceLock::tryLock()
{
    if (m_held)
        return true;
    auto held = std::make_unique<Held>(QDir::temp().filePath(m_name + QStringLiteral(".lock")));
    held->file.setStaleLockTime(0); // stale only when its process is gone
    // Waits up to 100 ms. On failure the local Held goes and m_held stays empty, so a later call
    // can try again.
    if (!held->file.tryLock(100))
        return false;
    m_held = std::move(held);
    return true;
}

void trimHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace Platform
