/*
 * Passes each write straight to a QSaveFile while counting accepted bytes, then compares that
 * count with the file's size before the rename. The first failed write is sticky: later writes
 * return -1 and commit() discards the temporary file.
 */
#include "shell/SafeFile.h"

namespace {
qint64 g_failNextAfter = -1;
}

void SafeFile::failWritesAfter(qint64 bytes)
{
    g_failNextAfter = bytes;
}

SafeFile::SafeFile(const QString &path) : m_file(path) {}

SafeFile::~SafeFile()
{
    // Still open means neither commit() nor cancel() ran, so leaving early, as when an exception
    // unwinds, discards the output.
    if (isOpen())
        cancel();
}

bool SafeFile::open(OpenMode mode)
{
    if (!(mode & WriteOnly) || (mode & ReadOnly)) {
        setErrorString(QStringLiteral("SafeFile schreibt nur"));
        return false;
    }
    if (!m_file.open(WriteOnly)) {
        setErrorString(m_file.errorString());
        return false;
    }
    m_failAfter = g_failNextAfter;
    g_failNextAfter = -1;
    m_written = 0;
    m_failed = false;
    // Flags such as Text or Append are dropped; newline translation would make m_written differ
    // from the size on disk.
    return QIODevice::open(WriteOnly | Unbuffered);
}

void SafeFile::fail(const QString &why)
{
    m_failed = true;
    setErrorString(why);
}

qint64 SafeFile::writeData(const char *data, qint64 len)
{
    if (m_failed)
        return -1;
    qint64 allowed = len;
    // With a limit of 10 and 8 bytes written, a 5-byte write stores 2, then fails as short.
    if (m_failAfter >= 0 && m_written + len > m_failAfter)
        allowed = m_failAfter - m_written;
    const qint64 n = allowed > 0 ? m_file.write(data, allowed) : 0;
    if (n > 0)
        m_written += n;
    if (n != len) {
        fail(allowed < len ? QStringLiteral("Kein Platz auf dem Datenträger") : m_file.errorString());
        return -1;
    }
    return n;
}

bool SafeFile::commit()
{
    if (!isOpen())
        return false;
    if (!m_failed && (!m_file.flush() || m_file.error() != QFileDevice::NoError))
        fail(m_file.errorString());
    if (!m_failed && m_file.size() != m_written)
        fail(QStringLiteral("Datei unvollständig geschrieben"));
    if (m_failed) {
        cancel();
        return false;
    }
    QIODevice::close();
    if (!m_file.commit()) {
        setErrorString(m_file.errorString());
        return false;
    }
    return true;
}

void SafeFile::cancel()
{
    m_file.cancelWriting();
    m_file.commit(); // with writing cancelled this only removes the temporary file
    if (isOpen())
        QIODevice::close();
}
