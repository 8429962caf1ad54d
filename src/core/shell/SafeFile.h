#pragma once
// Files written complete or not at all.

#include <QIODevice>
#include <QSaveFile>
#include <QString>

// Writes a file so that it is either complete or not there: the bytes go to a temporary file, every write
// is checked, and commit() flushes, checks the device and the size written before it replaces the old file.
// A committed save that reports success is no proof on a full disk, so the size is compared as well.
// On any failure the old file stays as it was and the temporary file is removed.
class SafeFile : public QIODevice
{
public:
    explicit SafeFile(const QString &path);
    ~SafeFile() override;

    bool open(OpenMode mode) override; // write only
    // True when every byte reached the file and it replaced the old one.
    bool commit();
    void cancel();
    QString fileName() const { return m_file.fileName(); }
    // Permissions of the new file, set before any byte is written (secrets).
    bool setPermissions(QFileDevice::Permissions p) { return m_file.setPermissions(p); }
    bool isSequential() const override { return true; }

    // Test seam: the next file opened fails once it has written this many bytes (-1: off).
    static void failWritesAfter(qint64 bytes);

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override;

private:
    void fail(const QString &why);

    QSaveFile m_file;
    qint64 m_written = 0;
    qint64 m_failAfter = -1;
    bool m_failed = false;
};
