#pragma once
// What differs between the systems the program runs on: one header, one source per system (Platform_posix.cpp,
// Platform_win.cpp). Everything else of the program stays free of system headers.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace Platform {

// Which file a path names: device and inode on POSIX, volume serial and file index on Windows. A file replaced
// under the same name (a restored backup) has another identity.
struct FileIdentity
{
    quint64 volume = 0;
    quint64 file = 0;
    bool valid = false;
    bool operator==(const FileIdentity &o) const { return valid == o.valid && volume == o.volume && file == o.file; }
};
FileIdentity fileIdentity(const QString &path);

// Only the current user may read and write the file or folder (mode 0600/0700; on Windows a protected ACL that
// names only that user).
bool restrictToOwner(const QString &path);

// The settings key as its file keeps it: on Windows sealed by the system for this user (DPAPI), elsewhere as hex
// in a file only its owner reads. unsealKey reads both forms; nothing when the text is neither.
QByteArray sealKey(const QByteArray &key);
std::optional<QByteArray> unsealKey(const QByteArray &stored);

// The program's data folder: NERIOMARKT_HOME when set; the executable's folder when the program may write there
// (a portable install); otherwise the system's folder for the program's data (%ProgramData%\NerioMarkt on
// Windows, the user's data folder elsewhere).
QString dataFolder(const QString &executableFolder);
// The rule itself, for the tests.
QString dataFolderFor(const QString &home, const QString &executableFolder, bool executableFolderWritable, const QString &systemFolder);
QString systemDataFolder();

// One running program per machine and name: a lock every user's session sees (a Global\ mutex on Windows, a
// lock file in the machine's temp folder on POSIX). Released when the object goes or the process ends.
class InstanceLock
{
public:
    explicit InstanceLock(const QString &name);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;
    bool tryLock();

private:
    struct Held;
    QString m_name;
    std::unique_ptr<Held> m_held;
};

// Free heap the allocator keeps goes back to the system (a process running for weeks after large reports).
void trimHeap();

} // namespace Platform
