/*
 * Holds a downloaded report as an encrypted temp file and turns it back into text. The calls go in
 * order: append() for each piece, finish() once the answer is complete, then text() as often as
 * wanted. finish() settles the charset and the lengths that text() relies on. Each text() gets its
 * own Reader, which starts at the beginning of the file with the same key and IV. The source must
 * be used while the download lives, since the file is removed with it.
 */
#include "reports/ReportDownload.h"

#include "files/DiskSpace.h"

#include <utility>

#include "net/BodyDecoder.h"
#include "storage/Aes128Cbc.h"

#include <QDir>

#include <stdexcept>

namespace {
// The unit of each file read, 1,048,576 encrypted bytes, so memory use follows this size and not
// the report's.
constexpr qint64 kPiece = 1 << 20;
}

// Decrypts and decodes the file from its start, one piece at a time.
class ReportDownload::Reader
{
public:
    Reader(const QString &path, const QByteArray &key, const QByteArray &iv, const QString &charset)
        : m_file(path), m_cipher(key, iv, false), m_decode(charset)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            throw std::runtime_error("Download nicht lesbar: " + m_file.errorString().toStdString());
    }
    // The next piece of text; empty at the end.
    QString next()
    {
        // A piece can yield no text while the cipher or the decoder holds back an incomplete block
        // or character. The loop reads on, because callers take an empty string as the end.
        while (!m_done) {
            const QByteArray chunk = m_file.read(kPiece);
            QByteArray plain;
            if (chunk.isEmpty()) {
                // An empty read counts as the end only when the file agrees; otherwise a read
                // error would pass for a shorter report.
                if (!m_file.atEnd() || m_file.error() != QFileDevice::NoError)
                    throw std::runtime_error("Download nicht lesbar: " + m_file.errorString().toStdString());
                plain = m_cipher.finish();
                m_done = true;
            } else {
                plain = m_cipher.update(chunk.constData(), chunk.size());
            }
            QString text = m_decode(plain);
            if (!text.isEmpty())
                return text;
        }
        return {};
    }
    bool hasError() const { return m_decode.hasError(); }

private:
    QFile m_file;
    Aes128Cbc::Stream m_cipher;
    BodyDecoder m_decode;
    bool m_done = false;
};

namespace {
// Taken over by the next download constructed, which sets it back to -1, so it affects one
// download.
qint64 g_failNextAfter = -1;
}

void ReportDownload::failWritesAfter(qint64 bytes)
{
    g_failNextAfter = bytes;
}

ReportDownload::ReportDownload(const QString &tempFolder)
    : m_file(QDir(tempFolder).absoluteFilePath(QStringLiteral("Download_XXXXXX.part"))), m_key(Aes128Cbc::randomBytes(16)),
      m_iv(Aes128Cbc::randomBytes(16))
{
    // A name of its own (the report id is Amazon's data and names no file); readable by its owner only.
    if (!m_file.open())
        throw std::runtime_error("Datei kann nicht geschrieben werden: " + tempFolder.toStdString() + " ("
                                 + m_file.errorString().toStdString() + ")");
    m_path = m_file.fileName();
    m_failAfter = std::exchange(g_failNextAfter, -1);
    m_cipher = std::make_unique<Aes128Cbc::Stream>(m_key, m_iv, true);
}

ReportDownload::~ReportDownload() = default;

void ReportDownload::append(const QByteArray &bytes)
{
    // The cipher doubles as the mark of an open download: finish() drops it.
    if (!m_cipher)
        throw std::logic_error("download already finished");
    // Checksum and size cover the bytes as received, before encryption.
    m_md5.addData(bytes);
    m_bytes += bytes.size();
    const QByteArray sealed = m_cipher->update(bytes.constData(), bytes.size());
    // With a limit of 100, the first 100 bytes are accepted and the piece that brings the total to
    // 101 is refused.
    const bool refused = m_failAfter >= 0 && m_bytes > m_failAfter;
    if (refused || m_file.write(sealed) != sealed.size()) {
        DiskSpace::throwIfFull(m_path);
        throw std::runtime_error("Datei kann nicht geschrieben werden: " + m_path.toStdString() + " ("
                                 + m_file.errorString().toStdString() + ")");
    }
}

void ReportDownload::finish(const QString &contentType)
{
    if (m_cipher) {
        const QByteArray last = m_cipher->finish();
        m_cipher.reset();
        // The flush brings out a failed buffered write here, where it can still be thrown.
        if (m_file.write(last) != last.size() || !m_file.flush()) {
            DiskSpace::throwIfFull(m_path);
            throw std::runtime_error("Datei kann nicht geschrieben werden: " + m_path.toStdString() + " ("
                                     + m_file.errorString().toStdString() + ")");
        }
        m_file.close(); // the file stays until the download goes
    }
    // Measures the whole text under one charset and tells whether it decoded without error. The
    // totals restart at zero so that a second attempt does not add to the first; an "ü" adds 1 to
    // m_utf16 and 2 to m_utf8.
    auto count = [this](const QString &charset) {
        Reader r(m_path, m_key, m_iv, charset);
        m_utf16 = 0;
        m_utf8 = 0;
        for (QString piece = r.next(); !piece.isEmpty(); piece = r.next()) {
            m_utf16 += piece.size();
            m_utf8 += piece.toUtf8().size();
        }
        return !r.hasError();
    };
    m_charset = BodyDecoder::charsetOf(contentType);
    if (!m_charset.isEmpty()) {
        // A charset named by the answer is kept even if some bytes do not fit it, so the result is
        // not looked at.
        count(m_charset);
        return;
    }
    m_charset = QStringLiteral("utf-8");
    // A lone byte 0xFC, for example, is not valid UTF-8, so the file is read a second time as
    // windows-1252, where it is "ü".
    if (!count(m_charset)) {
        m_charset = QStringLiteral("windows-1252");
        count(m_charset);
    }
}

TextSource ReportDownload::text() const
{
    struct State
    {
        State(const QString &path, const QByteArray &key, const QByteArray &iv, const QString &charset)
            : reader(path, key, iv, charset)
        {
        }
        Reader reader;
        QString pending;
        qsizetype at = 0;
    };
    // Shared, so that copies of the read function continue from one common position.
    auto state = std::make_shared<State>(m_path, m_key, m_iv, m_charset);
    TextSource s;
    s.length = m_utf16;
    s.read = [state](QChar *buffer, qint64 max) -> qint64 {
        if (state->at >= state->pending.size()) {
            state->pending = state->reader.next();
            state->at = 0;
        }
        // May hand out less than max: with 1,000 characters pending and room for 4,096 it returns
        // 1,000, and the next call fetches a new piece. At the end pending is empty and the result
        // is 0.
        const qint64 n = qMin<qint64>(max, state->pending.size() - state->at);
        std::copy_n(state->pending.constData() + state->at, n, buffer);
        state->at += n;
        return n;
    };
    return s;
}
