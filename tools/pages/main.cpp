// nerio-pages OUTDIR [--during-evaluation] [--new-database NAME] [--tick]: starts the program in the folder
// NERIOMARKT_HOME names (support files, configuration run), clicks the information line, chooses every page as a
// user does and writes a picture and the text of each: "<tab title>.png/.txt", "window.png/.txt",
// "NerioUpdate.png/.txt" while that window is open.
// --new-database first makes an embedded database file NAME with the network page's "Neue Datenbankdatei
// anlegen" (the question answered Yes) and uses it; --tick runs one tick before the pictures, so the status line
// shows its result. --during-evaluation then runs the evaluation pass over the downloaded reports and takes
// "window-evaluation" once the status bar shows how far it is.
#include "PageText.h"

#include "program/ProgramServices.h"
#include "shell/Clock.h"
#include "shell/ProgramShell.h"
#include "storage/TDM2.h"
#include "ui/Dialogs.h"
#include "ui/TForm1.h"
#include "ui/UpdateWindow.h"
#include "reports/Reports.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <cstdio>

namespace {
bool write(const QString &file, const QString &text)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = text.toUtf8() + '\n';
    return f.write(bytes) == bytes.size();
}

bool save(QWidget *w, const QString &dir, const QString &name, const QString &text)
{
    QApplication::processEvents();
    const bool ok = w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))
                    && write(dir + QLatin1Char('/') + name + QStringLiteral(".txt"), text);
    if (!ok)
        std::fprintf(stderr, "nerio-pages: cannot write %s\n", qPrintable(name));
    return ok;
}

// Pictures and texts are published: the program folder's path (it names the machine's folders) is shown as
// "<Programmordner>/" in every text of the window before anything is taken.
void maskFolder(QWidget *root, const QString &folder)
{
    if (folder.isEmpty())
        return;
    const QString mask = QStringLiteral("<Programmordner>/");
    for (QLabel *l : root->findChildren<QLabel *>())
        if (l->text().contains(folder))
            l->setText(QString(l->text()).replace(folder, mask));
    for (QLineEdit *e : root->findChildren<QLineEdit *>())
        if (e->text().contains(folder))
            e->setText(QString(e->text()).replace(folder, mask));
    for (QPlainTextEdit *e : root->findChildren<QPlainTextEdit *>())
        if (e->toPlainText().contains(folder))
            e->setPlainText(e->toPlainText().replace(folder, mask));
}

// A tab title names a file: nothing but letters, digits, blanks, "-" and "_".
QString fileName(const QString &title)
{
    QString n;
    for (const QChar c : title)
        n += (c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_')) ? c : QLatin1Char('_');
    return n;
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NerioMarkt"));
    Dialogs::useGerman();
    const QStringList args = QApplication::arguments();
    QStringList rest = args.mid(1);
    const bool duringEvaluation = rest.removeAll(QStringLiteral("--during-evaluation")) > 0;
    const bool tick = rest.removeAll(QStringLiteral("--tick")) > 0;
    QString newDatabase;
    if (const qsizetype at = rest.indexOf(QStringLiteral("--new-database")); at >= 0) {
        newDatabase = rest.value(at + 1);
        rest.remove(at, qMin<qsizetype>(2, rest.size() - at));
    }
    if (rest.size() != 1 || (args.contains(QStringLiteral("--new-database")) && newDatabase.isEmpty())) {
        std::fprintf(stderr, "usage: nerio-pages OUTDIR [--during-evaluation] [--new-database NAME] [--tick]   (program folder from "
                             "NERIOMARKT_HOME)\n");
        return 2;
    }
    const QString out = QDir(rest.value(0)).absolutePath();
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "nerio-pages: cannot create %s\n", argv[1]);
        return 1;
    }

    SystemClock clock;
    ProgramShell shell(ProgramFolders::resolve(), clock);
    TDM2 dm(SecretCipher::defaultKeyFile(), &clock);
    ProgramServices services(shell, dm);
    shell.setServices(&services);
    TForm1 form(shell, services, dm);
    shell.FormCreate();
    form.show();
    shell.FormShow();
    shell.timer1().stop();
    shell.Timer1Timer(); // the configuration run at once
    shell.scheduler().timer2().stop();
    QApplication::processEvents();

    bool ok = true;
    if (!newDatabase.isEmpty()) {
        Dialogs::setRecording(true);
        Dialogs::setNextAnswer(true);
        form.showPage(ProgramShell::PageNetwork);
        auto *driver = form.findChild<QComboBox *>(QStringLiteral("comboSQLDRIVER"));
        driver->setCurrentIndex(driver->findData(QStringLiteral("SQLITE")));
        form.findChild<QLineEdit *>(QStringLiteral("editSQLDATENBANKNAME"))->setText(newDatabase);
        form.findChild<QPushButton *>(QStringLiteral("btnNeueDatenbankdatei"))->click();
        shell.timer1().stop();
        shell.Timer1Timer(); // the configuration run the save asked for, at once
        shell.scheduler().timer2().stop();
        Dialogs::setRecording(false);
    }
    if (tick)
        shell.scheduler().Timer2Timer();
    QApplication::processEvents();
    form.lblInfoClick();
    const QString folder = shell.state().folders.program;
    maskFolder(&form, folder);

    QStringList window{form.windowTitle(), form.lblInfo()->text()};
    for (int i = 0; i < 5; ++i)
        window << PageText::cell(form.statusPanel(i)->text());
    window << QStringLiteral("Statuszeile: ") + PageText::cell(form.statusLineText());
    if (form.changelogPanel()->isVisible())
        window << PageText::of(form.changelogPanel());
    window << PageText::of(form.centralWidget(), {form.changelogPanel(), form.lblInfo()});
    ok = save(&form, out, QStringLiteral("window"), window.join(QLatin1Char('\n'))) && ok;

    if (UpdateWindow *update = form.updateWindow(); update && update->isVisible())
        ok = save(update, out, QStringLiteral("NerioUpdate"),
                  update->windowTitle() + QLatin1Char('\n') + PageText::of(update)) && ok;

    form.changelogPanel()->hide(); // as the user closes it to see the pages
    QTabWidget *pages = form.pageControl();
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i); // a user's choice: the page-change handler runs
        maskFolder(&form, folder);
        const QString title = pages->tabText(i);
        ok = save(&form, out, fileName(title), title + QLatin1Char('\n') + PageText::of(pages->widget(i))) && ok;
    }
    if (duringEvaluation) {
        pages->setCurrentIndex(ProgramShell::PageReports);
        bool taken = false;
        QObject::connect(&shell, &ProgramShell::statusPanelChanged, &form, [&](int panel, const QString &text) {
            if (taken || panel != ProgramShell::PanelStatement || !text.startsWith(QStringLiteral("Auswertung "))
                || text.contains(QStringLiteral(": 0 %")))
                return;
            taken = true;
            QStringList lines{form.windowTitle(), form.lblInfo()->text()};
            for (int i = 0; i < 5; ++i)
                lines << PageText::cell(form.statusPanel(i)->text());
            lines << QStringLiteral("Statuszeile: ") + PageText::cell(form.statusLineText());
            maskFolder(&form, folder);
            lines << PageText::of(form.centralWidget(), {form.changelogPanel(), form.lblInfo()});
            ok = save(&form, out, QStringLiteral("window-evaluation"), lines.join(QLatin1Char('\n'))) && ok;
        });
        services.reports().ReportsAuswerten();
        if (!taken)
            std::fprintf(stderr, "nerio-pages: no evaluation long enough to show its progress\n");
    }
    services.closeConnections();
    return ok ? 0 : 1;
}
