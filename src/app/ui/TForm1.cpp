#include "ui/TForm1.h"

#include "shell/ProgramShell.h"
#include "program/ProgramServices.h"
#include "ui/NetworkSettingsPage.h"
#include "ui/ServicePage.h"
#include "ui/SettingsPage.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {
QWidget *titledPage(const QString &title)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *label = new QLabel(title);
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
    layout->addStretch();
    return page;
}
} // namespace

TForm1::TForm1(ProgramShell &shell, ProgramServices &services, TDM2 &dm, QWidget *parent)
    : QMainWindow(parent), m_shell(shell)
{
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(QStringLiteral("NerioMarkt"));
    setFont(QFont(QStringLiteral("Segoe UI"), 8));

    auto *central = new QWidget;
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Log panel
    auto *logPanel = new QWidget;
    auto *logLayout = new QVBoxLayout(logPanel);
    logLayout->setContentsMargins(2, 2, 2, 2);
    auto *logTitle = new QLabel(QStringLiteral("LOGBUCH"));
    logTitle->setAlignment(Qt::AlignHCenter);
    m_memolog = new QPlainTextEdit;
    m_memolog->setObjectName(QStringLiteral("memolog"));
    m_memolog->setReadOnly(true);
    m_memolog->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memolog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memolog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont small = m_memolog->font();
    small.setPointSize(7);
    m_memolog->setFont(small);
    logLayout->addWidget(logTitle);
    logLayout->addWidget(m_memolog);

    // Right-hand area
    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(2, 2, 2, 2);
    m_info = new QLabel;
    m_info->setObjectName(QStringLiteral("lblInfo"));
    m_info->installEventFilter(this);
    m_pages = new QTabWidget;
    m_pages->setObjectName(QStringLiteral("PageControl1"));
    m_pages->setUsesScrollButtons(false);
    m_network = new NetworkSettingsPage(shell, services, dm);
    m_pages->addTab(titledPage(QStringLiteral("Noch zu verarbeitende Reports")), QStringLiteral("Reports"));
    m_settings = new SettingsPage(shell);
    m_pages->addTab(m_settings, QStringLiteral("Einstellungen"));
    m_pages->addTab(m_network, QStringLiteral("Netzwerkeinstellungen"));
    m_service = new ServicePage(services.feeds(), [&shell] { return shell.state().folders.temp; });
    m_pages->addTab(m_service, QStringLiteral("TabSheet3"));
    m_pages->addTab(titledPage(QString()), QStringLiteral("Unshipped Orders"));
    rightLayout->addWidget(m_info);
    rightLayout->addWidget(m_pages);

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(logPanel);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({296, 1112 - 296});
    outer->addWidget(splitter, 1);

    // Button bar, right-aligned, right to left: Beenden, help, change log
    auto *buttonBar = new QWidget;
    buttonBar->setFixedHeight(41);
    auto *buttons = new QHBoxLayout(buttonBar);
    buttons->addStretch();
    auto addButton = [&](const QString &caption, int width) {
        auto *b = new QPushButton(caption);
        b->setFixedWidth(width);
        buttons->addWidget(b);
        return b;
    };
    auto *changelog = addButton(QStringLiteral("Neu in NerioMarkt (Änderungsprotokoll)"), 242);
    addButton(QStringLiteral("Anleitung/Hilfedatei"), 138);
    auto *quit = addButton(QStringLiteral("Beenden"), 75);
    outer->addWidget(buttonBar);
    connect(quit, &QPushButton::clicked, &shell, &ProgramShell::ActBeendenExecute);
    connect(changelog, &QPushButton::clicked, this,
            [this] { ActChangelogExecute(m_shell.state().folders.program + QStringLiteral("changelog.txt")); });

    // Status bar
    const int widths[5] = {100, 50, 50, 100, 250};
    const QString texts[5] = {QStringLiteral("333"), QStringLiteral("Internet"), QString(), QString(), QString()};
    for (int i = 0; i < 5; ++i) {
        m_panels[i] = new QLabel(texts[i]);
        m_panels[i]->setMinimumWidth(widths[i]);
        if (i != ProgramShell::PanelInternetState) // the internet state may need more room than 100 px
            m_panels[i]->setMaximumWidth(widths[i]);
        m_panels[i]->setFrameShape(QFrame::StyledPanel);
        statusBar()->addWidget(m_panels[i]);
    }
    m_panels[ProgramShell::PanelInternetState]->setAlignment(Qt::AlignCenter);

    setCentralWidget(central);

    // Change log panel, hidden, over the whole client area
    m_changelog = new QFrame(central);
    m_changelog->setObjectName(QStringLiteral("changelogPanel"));
    m_changelog->setAutoFillBackground(true);
    QPalette pal = m_changelog->palette();
    pal.setColor(QPalette::Window, QColor(255, 128, 128));
    m_changelog->setPalette(pal);
    auto *clLayout = new QVBoxLayout(m_changelog);
    auto *clBar = new QHBoxLayout;
    auto *clTitle = new QLabel(QStringLiteral("Änderungsprotokoll (Neues & Historie)"));
    clTitle->setFont(QFont(QStringLiteral("Arial"), 12));
    clTitle->setAlignment(Qt::AlignCenter);
    auto *clClose = new QPushButton(QStringLiteral("X"));
    clClose->setFixedSize(25, 25);
    clBar->addWidget(clTitle, 1);
    clBar->addWidget(clClose);
    m_changelogText = new QPlainTextEdit;
    m_changelogText->setReadOnly(true);
    m_changelogText->setFont(QFont(QStringLiteral("Arial"), 10));
    clLayout->addLayout(clBar);
    clLayout->addWidget(m_changelogText);
    m_changelog->hide();
    connect(clClose, &QPushButton::clicked, m_changelog, &QWidget::hide);

    resize(1112, 604 + statusBar()->sizeHint().height());

    connect(&shell.log(), &LogBook::entryAdded, this, &TForm1::addLogLine);
    connect(&shell, &ProgramShell::statusPanelChanged, this,
            [this](int panel, const QString &text) { m_panels[panel]->setText(text); });
    connect(&shell, &ProgramShell::pageRequested, this, &TForm1::showPage);
    connect(&shell, &ProgramShell::servicePagesHidden, this, [this] { setServicePagesVisible(false); });
    connect(&shell, &ProgramShell::infoLineChanged, m_info, &QLabel::setText);
    connect(&shell, &ProgramShell::captionChanged, this, [this](const QString &caption) {
        setWindowTitle(caption);
        QApplication::setApplicationDisplayName(caption);
    });
    connect(&shell, &ProgramShell::changelogHidden, m_changelog, &QWidget::hide);
    connect(&shell, &ProgramShell::changelogRequested, this, &TForm1::ActChangelogExecute);
    connect(&shell, &ProgramShell::bringToFrontRequested, this, [this] {
        raise();
        activateWindow();
    });
    connect(&shell, &ProgramShell::closeRequested, this, &QWidget::close);
    connect(m_network, &NetworkSettingsPage::saved, this, [this] { showPage(ProgramShell::PageReports); });
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int index) {
        if (!m_programChange)
            PageControl1Change(index);
    });

    setServicePagesVisible(false);
}

void TForm1::addLogLine(const QString &line)
{
    QTextCursor cursor(m_memolog->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(line + QLatin1Char('\n'));
}

void TForm1::showPage(int page)
{
    m_programChange = true;
    m_pages->setCurrentIndex(page);
    m_programChange = false;
    // The connection settings are shown whenever the page is, so the user can correct them.
    if (page == ProgramShell::PageNetwork)
        m_network->attach();
    else if (m_previousPage == ProgramShell::PageNetwork)
        m_network->detach();
    m_previousPage = page;
}

void TForm1::PageControl1Change(int index)
{
    m_network->detach();
    if (index == ProgramShell::PageNetwork)
        m_network->attach();
    if (index == ProgramShell::PageSettings)
        m_settings->showStatus();
    m_previousPage = index;
}

void TForm1::lblInfoClick()
{
    setServicePagesVisible(true);
}

void TForm1::setServicePagesVisible(bool visible)
{
    m_pages->setTabVisible(ProgramShell::PageTest, visible);
    m_pages->setTabVisible(ProgramShell::PageUnshipped, visible);
}

void TForm1::ActChangelogExecute(const QString &file)
{
    m_changelog->setGeometry(centralWidget()->rect());
    m_changelog->raise();
    m_changelog->show();
    m_changelogText->clear();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_shell.ApplicationEvents1Exception(QStringLiteral("TForm1"),
                                            QStringLiteral("Datei nicht gefunden: ") + file);
        return;
    }
    m_changelogText->setPlainText(QString::fromLocal8Bit(f.readAll()));
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_info && event->type() == QEvent::MouseButtonRelease)
        lblInfoClick();
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_changelog->isVisible())
        m_changelog->setGeometry(centralWidget()->rect());
}
