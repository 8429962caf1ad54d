#pragma once
// A GZIP document inflated as its bytes arrive.

#include <QByteArray>

#include <functional>
#include <memory>
#include <stdexcept>

// Inflates a GZIP stream piece by piece into sink; add() and finish() throw std::runtime_error with a German
// text when the bytes do not inflate (a damaged or cut document).
class GzipStream
{
public:
    // More inflated bytes than the cap: the document is refused as a plain one over the size limit would be.
    struct TooLarge : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    static bool isGzip(const QByteArray &start) { return start.size() >= 2 && uchar(start[0]) == 0x1f && uchar(start[1]) == 0x8b; }

    explicit GzipStream(std::function<void(const QByteArray &)> sink, qint64 maxInflated = -1);
    ~GzipStream();
    void add(const QByteArray &bytes);
    void finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::function<void(const QByteArray &)> m_sink;
    bool m_ended = false;
    qint64 m_maxInflated = -1;
    qint64 m_inflated = 0;
};
