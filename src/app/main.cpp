/*
 * Starts the program and runs its event loop. After the single-instance check, main builds clock,
 * shell, data module, services and form in that order, because each takes references or pointers
 * to earlier ones. An exception that leaves an event handler is caught in notify and handed to the
 * shell through g_shell, so the loop goes on.
 */
#include "program/ProgramServices.h"
#include "shell/Clock.h"
#include "shell/ProgramShell.h"
#include "shell/SingleInstanceGuard.h"
#include "storage/TDM2.h"
#include "ui/Dialogs.h"
#include "ui/TForm1.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>

namespace {
ProgramShell *g_shell = nullptr;

// Errors that no guard caught end the current event only; they are logged, never shown.
class NerioApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            report(receiver, QString::fromStdString(e.what()));
        } catch (...) {
            report(receiver, QStringLiteral("Unbekannter Fehler"));
        }
        // After an exception the event counts as not handled.
        return false;
    }

private:
    static void report(QObject *receiver, const QString &message)
    {
        // Without a shell, before it is built or after the loop has ended, the message is dropped.
        if (g_shell)
            g_shell->ApplicationEvents1Exception(
                receiver ? QString::fromLatin1(receiver->metaObject()->className()) : QStringLiteral("TApplication"),
                message);
    }
};

// A modal box on these platforms would wait for a click that nobody can give, so main writes to
// stderr instead.
bool headless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}
} // namespace

int main(int argc, char *argv[])
{
    NerioApplication app(argc, argv);
    const QString title = QStringLiteral("NerioMarkt");
    QApplication::setApplicationName(title);
    Dialogs::useGerman();

    SingleInstanceGuard guard(title);
    if (!guard.acquire()) {
        const QString text = QStringLiteral("NerioShops wurde bereits gestartet");
        if (headless())
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        else
            QMessageBox::information(nullptr, title, text);
        return 0;
    }

    SystemClock clock;
    ProgramShell shell(ProgramFolders::resolve(), clock);
    g_shell = &shell;
    TDM2 dm(SecretCipher::defaultKeyFile(), &clock);
    ProgramServices services(shell, dm);
    // The services need the shell in their constructor, so the shell learns of them only
    // afterwards.
    shell.setServices(&services);

    TForm1 form(shell, services, dm);
    shell.FormCreate();
    QObject::connect(&guard, &SingleInstanceGuard::raiseRequested, &form, [&form] {
        if (form.isMinimized())
            form.showNormal();
        form.raise();
        form.activateWindow();
    });

    form.show();
    shell.FormShow();
    const int rc = app.exec();
    // Cleared before the locals are destroyed, so an error during teardown does not reach a shell
    // that is going away.
    g_shell = nullptr;
    return rc;
}
