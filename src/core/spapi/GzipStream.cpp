/*
 * Feeds each arriving piece of a GZIP document through zlib and hands the inflated bytes to the
 * sink in chunks of at most 64 KB. The inflater's state lives from constructor to destructor, so a
 * piece may end anywhere, even inside the header. finish() must follow the last add(), because
 * only there does a cut document show.
 */
#include "spapi/GzipStream.h"
#include "shell/LogCauses.h"

#include <QString>

#include <zlib.h>

#include <stdexcept>

struct GzipStream::State
{
    z_stream z{};
};

GzipStream::GzipStream(std::function<void(const QByteArray &)> sink, qint64 maxInflated)
    : m_state(std::make_unique<State>()), m_sink(std::move(sink)), m_maxInflated(maxInflated)
{
    if (inflateInit2(&m_state->z, 16 + MAX_WBITS) != Z_OK) // 16: a GZIP header, not zlib's
        throw std::runtime_error("GZIP-Entpacker nicht verfügbar");
}

GzipStream::~GzipStream()
{
    inflateEnd(&m_state->z);
}

void GzipStream::add(const QByteArray &bytes)
{
    z_stream &z = m_state->z;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    char out[64 * 1024];
    // until the input is used up and no output waits in the inflater
    do {
        z.next_out = reinterpret_cast<Bytef *>(out);
        z.avail_out = sizeof out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible, for instance when the last turn
        // filled the output exactly and nothing was left; it is not damage.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            throw std::runtime_error(QString(LogCause::GzipBroken + QStringLiteral(" (beschädigt)")).toStdString());
        const qsizetype produced = qsizetype(sizeof out - z.avail_out);
        // Counted before the sink is called, so the sink never gets bytes beyond the cap; exactly
        // the cap is still accepted.
        m_inflated += produced;
        if (m_maxInflated >= 0 && m_inflated > m_maxInflated)
            throw TooLarge(QStringLiteral("entpackt größer als %1 MB").arg(m_maxInflated >> 20).toStdString());
        if (produced > 0)
            m_sink(QByteArray(out, produced));
        if (rc == Z_STREAM_END)
            m_ended = true;
        if (rc == Z_BUF_ERROR && produced == 0)
            break;
    } while (!m_ended && (z.avail_in > 0 || z.avail_out == 0));
}

void GzipStream::finish()
{
    if (!m_ended)
        throw std::runtime_error(QString(LogCause::GzipBroken + QStringLiteral(" (unvollständig)")).toStdString());
}
