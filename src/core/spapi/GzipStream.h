#pragma once
// A GZIP document inflated as its bytes arrive.

#include <QByteArray>

#include <functional>
#include <memory>

// Inflates a GZIP stream piece by piece into sink; add() and finish() throw std::runtime_error with a German
// text when the bytes do not inflate (a damaged or cut document).
class GzipStream
{
public:
    explicit GzipStream(std::function<void(const QByteArray &)> sink);
    ~GzipStream();
    void add(const QByteArray &bytes);
    void finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::function<void(const QByteArray &)> m_sink;
    bool m_ended = false;
};
