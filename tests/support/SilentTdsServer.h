#pragma once

#include <QString>

#include <atomic>
#include <thread>

// A stand-in SQL Server on 127.0.0.1 for time-out tests: it speaks just enough TDS to accept a login
// (pre-login without encryption, login acknowledgement) and answers every SQL batch with DONE, except a
// batch whose text contains the silent marker: that one is never answered, as a server that hangs.
// It runs on its own thread, since the ODBC client blocks the test's thread while it waits.
class SilentTdsServer
{
public:
    explicit SilentTdsServer(const QString &silentMarker);
    ~SilentTdsServer();
    SilentTdsServer(const SilentTdsServer &) = delete;
    SilentTdsServer &operator=(const SilentTdsServer &) = delete;

    int port() const { return m_port; }
    int logins() const { return m_logins.load(); }
    int silentBatches() const { return m_silent.load(); }

private:
    void run();
    void serve(int client);

    QString m_marker;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_logins{0};
    std::atomic<int> m_silent{0};
    std::thread m_thread;
};
