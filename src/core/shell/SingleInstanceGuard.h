#pragma once
// One instance of the program per user session.

#include "platform/Platform.h"
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One instance of the program per user session: a lock named after the application title.
// The first instance also listens on a local socket of the same name, so a second start can ask
// it to come to the front before it ends.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstanceGuard(const QString &title, QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    // True when this process is the first instance. Otherwise asks the first one to show itself.
    bool acquire();

signals:
    void raiseRequested();

private:
    QString m_title;
    std::unique_ptr<Platform::InstanceLock> m_lock;
    QLocalServer *m_server = nullptr;
};
