/*
 * Shows messages and asks questions by one of three routes: refused or non-blocking while
 * g_running reports work, recorded with a preset answer in recording mode, or a modal Qt dialog.
 * Questions check for running work first and recording second, while a message checks recording
 * first. A question refused during recording therefore leaves LaterText in g_recorded, not its own
 * text. All state lies in the globals below.
 */
#include "ui/Dialogs.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>
#include <QDialog>
#include <QUrl>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {
bool g_recording = false;
QStringList g_recorded;
QTime g_nextTime;
// The preset answers are not used up: each stays in force until it is set again.
bool g_nextAnswer = false;
QString g_nextFile;
bool g_browser = true;
std::function<bool()> g_running;

// A question while work runs: not asked, the answer said without blocking.
bool refusedWhileWorking(QWidget *parent)
{
    if (!Dialogs::workRunning())
        return false;
    Dialogs::information(parent, Dialogs::LaterText);
    return true;
}
} // namespace

const QString Dialogs::LaterText =
    QStringLiteral("Ein Durchlauf arbeitet gerade: bitte nach dem Durchlauf erneut versuchen (die Statuszeile zeigt, wann er endet)");

void Dialogs::setWorkRunning(std::function<bool()> running) { g_running = std::move(running); }
// With no function set, no work counts as running.
bool Dialogs::workRunning() { return g_running && g_running(); }

void Dialogs::information(QWidget *parent, const QString &text)
{
    if (g_recording) {
        g_recorded << text;
        return;
    }
    if (workRunning()) {
        // On the heap, because the box outlives this call; WA_DeleteOnClose frees it once the user
        // closes it.
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("NerioMarkt"), text, QMessageBox::Ok, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
        return;
    }
    QMessageBox::information(parent, QStringLiteral("NerioMarkt"), text);
}

// Writes *answer only when it returns true; a refusal, a cancel or an invalid preset time leaves
// the caller's value as it was.
bool Dialogs::askTime(QWidget *parent, const QString &title, const QString &prompt, const QTime &preset, QTime *answer)
{
    if (refusedWhileWorking(parent))
        return false;
    if (g_recording) {
        g_recorded << title + QStringLiteral(": ") + prompt;
        if (!g_nextTime.isValid())
            return false;
        *answer = g_nextTime;
        return true;
    }
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    // The layout belongs to the dialog, and the widgets added to it become the dialog's children,
    // so all of them go when the dialog leaves scope.
    auto *layout = new QVBoxLayout(&dialog);
    auto *label = new QLabel(prompt);
    label->setWordWrap(true);
    auto *edit = new QTimeEdit(preset);
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *answer = edit->time();
    return true;
}

// False means either No or not asked, so callers must treat it as "do nothing".
bool Dialogs::askNo(QWidget *parent, const QString &text)
{
    if (refusedWhileWorking(parent))
        return false;
    if (g_recording) {
        g_recorded << text;
        return g_nextAnswer;
    }
    return QMessageBox::question(parent, QStringLiteral("NerioMarkt"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

QString Dialogs::openFile(QWidget *parent, const QString &folder, const QString &filter)
{
    if (refusedWhileWorking(parent))
        return {};
    if (g_recording) {
        g_recorded << filter;
        return g_nextFile;
    }
    return QFileDialog::getOpenFileName(parent, QString(), folder, filter);
}

void Dialogs::openUrl(const QUrl &url, QWidget *parent)
{
    if (g_recording) {
        g_recorded << url.toString();
        // With the browser switched off, one call records two entries: the address, then the text
        // the user would have seen.
        if (!g_browser)
            g_recorded << addressText(url);
        return;
    }
    if (!QDesktopServices::openUrl(url))
        showAddress(parent, url);
}

QString Dialogs::addressText(const QUrl &url)
{
    return QStringLiteral("Kein Browser konnte gestartet werden. Die Anleitung steht unter:\n") + url.toString();
}

void Dialogs::showAddress(QWidget *parent, const QUrl &url)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("NerioMarkt"), addressText(url), QMessageBox::Close, parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton *copy = box.addButton(QStringLiteral("Adresse kopieren"), QMessageBox::ActionRole);
    // The address is captured by value, so the button's handler does not depend on the caller's
    // reference.
    QObject::connect(copy, &QPushButton::clicked, [url] { QGuiApplication::clipboard()->setText(url.toString()); });
    box.exec();
}

// Needs the application object to exist, since the translator is installed into it.
bool Dialogs::useGerman()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Static, because installTranslator does not take ownership and the translator must stay alive
    // while texts are looked up.
    static QTranslator qt;
    const bool loaded = qt.load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                                QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // If loading fails, the standard buttons keep their built-in texts, but the German locale set
    // above still applies.
    if (loaded)
        QCoreApplication::installTranslator(&qt);
    return loaded;
}

void Dialogs::setNextAnswer(bool yes) { g_nextAnswer = yes; }
void Dialogs::setNextFile(const QString &file) { g_nextFile = file; }
void Dialogs::setNextTime(const QTime &t) { g_nextTime = t; }
void Dialogs::setRecording(bool on) { g_recording = on; }
void Dialogs::setBrowserAvailable(bool available) { g_browser = available; }
QStringList Dialogs::recorded() { return g_recorded; }
void Dialogs::clearRecorded() { g_recorded.clear(); }
