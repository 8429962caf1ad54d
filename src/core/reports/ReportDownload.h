#pragma once
// A report's answer on its way into the database: encrypted temp file, checksum, charset.

#include "storage/SqlConnection.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QTemporaryFile>
#include <QString>

#include <memory>

namespace Aes128Cbc {
class Stream;
}

// A report's answer on its way into the database: written to a file in the temp folder as it arrives,
// encrypted with a key of its own that is never stored (the report holds buyers' names and addresses),
// with the MD5 of its bytes; then read back as text in pieces, as often as needed. The file goes with it.
class ReportDownload
{
public:
    // Throws std::runtime_error when the file cannot be made.
    explicit ReportDownload(const QString &tempFolder);
    ~ReportDownload();
    ReportDownload(const ReportDownload &) = delete;
    ReportDownload &operator=(const ReportDownload &) = delete;

    // Throws when the file cannot be written (a full disk): the download then fails as a whole.
    void append(const QByteArray &bytes);
    // Ends the file, then reads it once to decide the charset (the one the Content-Type names; without one
    // UTF-8 when the bytes are UTF-8, else windows-1252) and to count the text's length.
    void finish(const QString &contentType);

    qint64 bytes() const { return m_bytes; }
    // Tests: the next download's writes fail once it holds that many bytes (a volume that fills up meanwhile).
    static void failWritesAfter(qint64 bytes);
    QByteArray md5Base64() const { return m_md5.result().toBase64(); }
    qint64 utf16Length() const { return m_utf16; }
    qint64 utf8Length() const { return m_utf8; }
    // The text from its start, handed out as the reader asks for it.
    TextSource text() const;

private:
    class Reader;
    QString m_path;
    QTemporaryFile m_file;
    QByteArray m_key;
    QByteArray m_iv;
    std::unique_ptr<Aes128Cbc::Stream> m_cipher;
    QCryptographicHash m_md5{QCryptographicHash::Md5};
    qint64 m_bytes = 0;
    qint64 m_failAfter = -1;
    QString m_charset;
    qint64 m_utf16 = 0;
    qint64 m_utf8 = 0;
};
