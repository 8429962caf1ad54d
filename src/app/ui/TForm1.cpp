/*
 * Builds the main window with its log, five tabbed pages, status line and status bar, and ties it
 * to the program shell by signals. Log lines, panel texts, page requests and results arrive from
 * the shell; clicks go to the pages, the services or the shell. Work that needs the database at a
 * click first tries the shell's gate and gives up when it is busy, so it does not run into a tick.
 * Page changes take two paths, showPage() for the program and PageControl1Change() for the user,
 * kept apart by m_programChange. Only the user's path stores settings and loads the unshipped
 * orders.
 */
#include "ui/TForm1.h"

#include "shell/ProgramShell.h"
#include "program/ProgramServices.h"
#include "ui/NetworkSettingsPage.h"
#include "ui/ServicePage.h"
#include "ui/SettingsPage.h"
#include "ui/Dialogs.h"
#include "ui/RecordGrid.h"
#include "ui/UpdateWindow.h"
#include "program/StatusLine.h"
#include "shell/Clock.h"
#include "storage/TDM2.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QTableWidget>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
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
// Wraps a grid in a page, with a centred title unless the title is empty. The page is created
// without a parent; adding it as a tab gives it to the tab widget, and the layout makes the grid
// its child.
QWidget *gridPage(const QString &title, QWidget *grid)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    if (!title.isEmpty()) {
        auto *label = new QLabel(title);
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
    }
    layout->addWidget(grid, 1);
    return page;
}

const QList<RecordGrid::Column> kReportColumns{
    {"ReportID", 20},     {"ReportType", 35},  {"ReportAvailable", 18}, {"ReportGeholt", 18},   {"ReportACK", 6},
    {"ReportACKDate", 18}, {"ReportSetACK", 18}, {"ReportTEXT", 10},      {"ReportRequestID", 50}};

const QList<RecordGrid::Column> kUnshippedColumns{
    {"ID", 38}, {"OrderID", 20}, {"OrderItemID", 20}, {"PurchaseDate", 18}, {"PaymentsDate", 18},
    {"OrderStatus", 50}, {"BuyerEmail", 50}, {"ReferenzAuftrag", 10}, {"ReferenzLieferschein", 10},
    {"Paketnummer", 200}, {"Paketdienst", 30}, {"Lieferversand", 18}, {"ShipmentXML", 10}, {"ShipmentSended", 18},
    {"BuyerName", 100}, {"BuyerPhoneNumber", 100}, {"SKU", 100}, {"ProductName", 10}, {"QuantityPurchased", 10},
    {"OrderCurrency", 10}, {"ItemPrice", 10}, {"ItemTax", 10}, {"ShippingPrice", 10}, {"ShippingTax", 10},
    {"ShipServiceLevel", 100}, {"RecipientName", 100}, {"ShipAddress1", 100}, {"ShipAddress2", 100},
    {"ShipAddress3", 100}, {"ShipCity", 100}, {"ShipState", 100}, {"ShipPostalCode", 10}, {"ShipCountry", 10},
    {"ShipPhoneNumber", 100}, {"DeliveryStartDate", 18}, {"DeliveryEndDate", 18}, {"DeliveryTimeZone", 100},
    {"DeliveryInstructions", 100}, {"ErstelltDatum", 18}, {"VerarbeitetDatum", 18}, {"Nachname", 40},
    {"Vorname", 40}, {"Kundennummer", 13}, {"Artikelnummer", 25}, {"KostenAmazon", 10}, {"SettlementID", 100},
    {"AcknowledgmentXML", 10}, {"AcknowledgmentSended", 18}, {"LastUpdateDate", 18}, {"BuyerAddressFieldOne", 100},
    {"BuyerAddressFieldTwo", 100}, {"BuyerCity", 100}, {"BuyerState", 100}, {"BuyerPostalCode", 10},
    {"BuyerCountryCode", 10}, {"LieferNachname", 40}, {"LieferVorname", 40}, {"LieferadresseID", 10},
    {"Fulfillment", 10}, {"LieferanschriftDaten", 10}, {"LieferanschriftBild", 255}, {"IsPrime", 10},
    {"IsPremiumOrder", 6}, {"FulfillmentMethod", 50}, {"EarliestShipDate", 18}, {"LatestShipDate", 18},
    {"EarliestDeliveryDate", 18}, {"LatestDeliveryDate", 18}, {"IsBusinessOrder", 6}, {"IsAmazonInvoiced", 6},
};
} // namespace

// The widgets are created before the shell's signals are connected, because the handlers use the
// member pointers without testing them. A new handler should be connected after the widgets it
// touches exist.
TForm1::TForm1(ProgramShell &shell, ProgramServices &services, TDM2 &dm, QWidget *parent)
    : QMainWindow(parent), m_shell(shell), m_services(services), m_dm(dm)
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
    // A QLabel has no clicked signal, so eventFilter() watches for the mouse release that reveals
    // the service pages.
    m_info->installEventFilter(this);
    m_pages = new QTabWidget;
    m_pages->setObjectName(QStringLiteral("PageControl1"));
    m_pages->setUsesScrollButtons(false);
    m_network = new NetworkSettingsPage(shell, services, dm);
    m_reportGrid = new RecordGrid(QStringLiteral("apiAmazonReportList"), kReportColumns);
    m_reportGrid->setObjectName(QStringLiteral("DBGrid1"));
    // The tabs have to be added in the order of the shell's page numbers, since showPage() and
    // PageControl1Change() use those numbers as tab indexes. A tab inserted in between would shift
    // all that follow.
    m_pages->addTab(gridPage(QStringLiteral("Noch zu verarbeitende Reports"), m_reportGrid), QStringLiteral("Reports"));
    m_settings = new SettingsPage(shell, dm);
    // The functions keep references to the services and the shell, so both must outlive the page.
    // A change of interface is written to the ini as SPAPI or MWS.
    m_settings->setApi(
        services.chosenApi() == AmazonApi::SpApi,
        [&services] { return services.storedLwaCredentials(); },
        [&services](const LwaCredentials &c) { services.storeLwaCredentials(c); },
        [&shell](bool spapi) { shell.ini().setText(ProgramIni::AmazonApi, spapi ? QStringLiteral("SPAPI") : QStringLiteral("MWS")); });
    m_pages->addTab(m_settings, QStringLiteral("Einstellungen"));
    m_pages->addTab(m_network, QStringLiteral("Netzwerkeinstellungen"));
    // The temp folder is asked for at each click through a function, so a folder set later is
    // still picked up. The order import is handed in the same way and runs listOrdersNow().
    m_service = new ServicePage(
        services.feeds(), [&shell] { return shell.state().folders.temp; }, [this] { listOrdersNow(); });
    m_pages->addTab(m_service, QStringLiteral("TabSheet3"));
    m_unshippedGrid = new RecordGrid(QStringLiteral("ImportAmazon"), kUnshippedColumns);
    m_unshippedGrid->setObjectName(QStringLiteral("DBGrid2"));
    m_pages->addTab(gridPage(QString(), m_unshippedGrid), QStringLiteral("Unshipped Orders"));
    rightLayout->addWidget(m_info);
    rightLayout->addWidget(m_pages);

    // The status line, on every page: the last tick and its result, Amazon's last answer, the counts.
    auto *statusLine = new QWidget;
    statusLine->setObjectName(QStringLiteral("statusLine"));
    auto *statusLayout = new QGridLayout(statusLine);
    statusLayout->setContentsMargins(0, 2, 0, 0);
    // m_status still has its initial values here, so the labels and buttons show its starting
    // texts until showStatus() brings a real summary.
    m_runStatus = new QLabel(m_status.runText());
    m_runStatus->setObjectName(QStringLiteral("lblLaufstatus"));
    m_runStatus->setTextFormat(Qt::PlainText);
    m_runStatus->setWordWrap(true);
    QFont bold = m_runStatus->font();
    bold.setBold(true);
    m_runStatus->setFont(bold);
    m_amazonStatus = new QLabel(m_status.amazonText());
    m_amazonStatus->setObjectName(QStringLiteral("lblAmazonstatus"));
    // The run text spans three columns and Amazon's text takes the fourth, matching the four count
    // buttons in the row below.
    statusLayout->addWidget(m_runStatus, 0, 0, 1, 3);
    statusLayout->addWidget(m_amazonStatus, 0, 3, 1, 1, Qt::AlignRight);
    for (int i = 0; i < 4; ++i) {
        m_countButtons[i] = new QPushButton(m_status.countText(StatusSummary::Count(i)));
        m_countButtons[i]->setObjectName(QStringLiteral("btnZaehler%1").arg(i));
        m_countButtons[i]->setFlat(true);
        m_countButtons[i]->setToolTip(QStringLiteral("Klicken zeigt die gezählten Zeilen"));
        statusLayout->addWidget(m_countButtons[i], 1, i);
        // The index is captured by value, because the loop variable is gone when the click comes.
        // showCountRows() turns it back into the same count that labelled the button.
        connect(m_countButtons[i], &QPushButton::clicked, this, [this, i] { showCountRows(i); });
    }
    rightLayout->addWidget(statusLine);

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(logPanel);
    splitter->addWidget(right);
    // Extra width goes to the pages, while the log starts with 296 of the 1112 pixels.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({296, 1112 - 296});
    outer->addWidget(splitter, 1);

    // Button bar, right-aligned, right to left: Beenden, help, change log
    auto *buttonBar = new QWidget;
    buttonBar->setFixedHeight(41);
    auto *buttons = new QHBoxLayout(buttonBar);
    buttons->addStretch();
    // The buttons are appended from left to right behind the stretch, so the last one added stands
    // at the right edge.
    auto addButton = [&](const QString &caption, int width) {
        auto *b = new QPushButton(caption);
        b->setFixedWidth(width);
        buttons->addWidget(b);
        return b;
    };
    auto *changelog = addButton(QStringLiteral("Neu in NerioMarkt (Änderungsprotokoll)"), 242);
    auto *help = addButton(QStringLiteral("Anleitung/Hilfedatei"), 138);
    auto *quit = addButton(QStringLiteral("Beenden"), 75);
    outer->addWidget(buttonBar);
    connect(quit, &QPushButton::clicked, &shell, &ProgramShell::ActBeendenExecute);
    connect(help, &QPushButton::clicked, this, &TForm1::actHilfeExecute);
    // The path is put together at the click, from the program folder valid then. The shell's
    // changelogRequested signal leads to the same method with a path of its own.
    connect(changelog, &QPushButton::clicked, this,
            [this] { ActChangelogExecute(m_shell.state().folders.program + QStringLiteral("changelog.txt")); });

    // Status bar
    const int widths[5] = {100, 50, 50, 100, 250};
    const QString texts[5] = {QStringLiteral("333"), QStringLiteral("Internet"), QString(), QString(), QString()};
    for (int i = 0; i < 5; ++i) {
        m_panels[i] = new QLabel(texts[i]);
        m_panels[i]->setTextFormat(Qt::PlainText); // the address check's text is shown as it came
        m_panels[i]->setMinimumWidth(widths[i]);
        if (i != ProgramShell::PanelInternetState) // the internet state may need more room than 100 px
            m_panels[i]->setMaximumWidth(widths[i]);
        m_panels[i]->setFrameShape(QFrame::StyledPanel);
        statusBar()->addWidget(m_panels[i]);
    }
    m_panels[ProgramShell::PanelInternetState]->setAlignment(Qt::AlignCenter);

    setCentralWidget(central);

    // Change log: a window of its own beside the main window, so the window stays readable.
    m_changelog = new QFrame(this, Qt::Window);
    m_changelog->setObjectName(QStringLiteral("changelogPanel"));
    m_changelog->setWindowTitle(QStringLiteral("Änderungsprotokoll"));
    m_changelog->setAutoFillBackground(true);
    QPalette pal = m_changelog->palette();
    pal.setColor(QPalette::Window, QColor(255, 128, 128));
    m_changelog->setPalette(pal);
    auto *clLayout = new QVBoxLayout(m_changelog);
    auto *clBar = new QHBoxLayout;
    auto *clTitle = new QLabel(QStringLiteral("Änderungsprotokoll (Neues & Historie)"));
    clTitle->setObjectName(QStringLiteral("changelogTitle"));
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
    // The window is built once and then only hidden and shown again. As a child of the main window
    // it is destroyed together with it.
    m_changelog->hide();
    connect(clClose, &QPushButton::clicked, m_changelog, &QWidget::hide);

    resize(1112, 604 + statusBar()->sizeHint().height());

    connect(&shell.log(), &LogBook::entryAdded, this, &TForm1::addLogLine);
    // The panel number is used directly as an index into m_panels, so the shell must send 0 to 4.
    connect(&shell, &ProgramShell::statusPanelChanged, this,
            [this](int panel, const QString &text) {
                m_panels[panel]->setText(text);
                m_panels[panel]->setToolTip(text); // a long statement or report name in full
            });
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
    // Connected after the tabs were added, because adding the first tab already changes the
    // current index. Switches made by showPage() are skipped, so the program's own page changes do
    // not store or reload anything.
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int index) {
        if (!m_programChange)
            PageControl1Change(index);
    });

    connect(&shell, &ProgramShell::reportGridRefreshed, this, &TForm1::showReportGrid);
    connect(&shell, &ProgramShell::statusLineChanged, this, &TForm1::showStatus);
    // the running tick in the status line until its end replaces it
    connect(&shell, &ProgramShell::runProgress, this, [this](const QString &text) {
        // The colour is reset too, so that a running tick does not appear in the red of a failed
        // one before it.
        m_runStatus->setText(text);
        m_runStatus->setStyleSheet(QString());
    });
    // Every tick closes the dataset of the unshipped orders: the grid stays empty until chosen again.
    connect(&shell, &ProgramShell::tickStarted, m_unshippedGrid, &RecordGrid::clearRows);
    services.service().setUpdateShown([this](const Service::UpdateInfo &info) { showUpdate(info); });

    // The test page and the unshipped orders start hidden until the info label is clicked. This
    // needs both tabs to be in place.
    setServicePagesVisible(false);
    // Gives the dialogs a way to ask whether work is running. The function uses this window, which
    // is why the destructor takes it back.
    Dialogs::setWorkRunning([this] { return m_shell.gate().isBusy(); });
}

TForm1::~TForm1()
{
    // The registered function holds a pointer to this window; left in place, it would reach a
    // destroyed object when a later dialog asks.
    Dialogs::setWorkRunning(nullptr);
}

// Takes the rows the dataset already holds and does not load them, so it needs no hold on the
// gate.
void TForm1::showReportGrid()
{
    m_reportGrid->setRows(m_dm.dataset(QStringLiteral("queryReports")).rows());
}

void TForm1::showStatus(const StatusSummary &summary)
{
    // Kept for showCountRows(), which passes the summary on when it looks up the rows behind a
    // count.
    m_status = summary;
    m_runStatus->setText(summary.runText());
    // Before the first run lastRunAt is invalid and nothing is marked. After that, each result
    // other than this exact text turns the line red, so the wording has to match what the runs
    // report.
    const bool fault = summary.lastRunAt.isValid() && summary.lastRunResult != QStringLiteral("Lauf ohne Fehler");
    m_runStatus->setStyleSheet(fault ? QStringLiteral("color: #b00000") : QString());
    m_amazonStatus->setText(summary.amazonText());
    for (int i = 0; i < 4; ++i)
        m_countButtons[i]->setText(summary.countText(StatusSummary::Count(i)));
    // The settings page may be waiting for Amazon's answer to saved credentials; it decides by
    // these times whether this run concerns it.
    m_settings->noteRun(summary.lastRunAt, summary.lastRunResult, summary.amazonAnswered);
    m_network->setFirstStepsVisible(!m_dm.nerio().isOpen());
    m_network->noteReconnect(m_dm.nerio().isOpen(), m_services.connectionProblem());
}

// Opens a separate window with the rows behind one of the four counts. The rows are read first, so
// a failed query is logged and no window appears.
void TForm1::showCountRows(int count)
{
    const auto which = StatusSummary::Count(count);
    // Inside a tick the rows wait: no window opens on top of running work.
    std::optional<BusyGate::Hold> hold = m_shell.gate().tryEnter(QStringLiteral("Statuszeile"));
    if (!hold) {
        // The run line is borrowed for this notice; the next progress text or status replaces it.
        m_runStatus->setText(NetworkSettingsPage::BusyText);
        return;
    }
    QList<QSqlRecord> rows;
    try {
        rows = StatusLine::rows(m_dm, which, m_status, m_shell.clock().now());
    } catch (const std::exception &e) {
        m_shell.ApplicationEvents1Exception(QStringLiteral("TForm1"), QString::fromUtf8(e.what()));
        return;
    }
    const QList<QPair<QString, QString>> columns = StatusLine::columns(which);
    auto *window = new QDialog(this);
    window->setObjectName(QStringLiteral("zeilenFenster"));
    // Each click creates a new window. Without this, closed ones would remain as children until
    // the main window is destroyed.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(StatusSummary::caption(which));
    auto *layout = new QVBoxLayout(window);
    auto *table = new QTableWidget(int(rows.size()), int(columns.size()));
    table->setObjectName(QStringLiteral("zeilen"));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QStringList titles;
    for (const auto &c : columns)
        titles << c.second;
    table->setHorizontalHeaderLabels(titles);
    static const QStringList dates{QStringLiteral("ErstelltDatum"), QStringLiteral("Lieferversand"), QStringLiteral("RechnungGesendet")};
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < columns.size(); ++c) {
            // The value is looked up by the field name in the first part of the pair; the second
            // part is the title shown above the column.
            const QVariant v = rows.at(r).value(columns.at(c).first);
            // Only the three listed columns are formatted as dates. A value that yields an invalid
            // date-time gives an empty cell, because toString() of an invalid one is empty.
            const QString text = dates.contains(columns.at(c).first)
                                     ? SqlDialect::parseDateTime(v).toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                                     : v.toString();
            table->setItem(r, c, new QTableWidgetItem(text));
        }
    table->resizeColumnsToContents();
    layout->addWidget(table);
    window->resize(760, 420);
    // The window is not modal, so show() returns at once and the hold on the gate ends with this
    // method. Waiting here for the window to close would keep the gate busy all that time. The
    // cells hold texts of their own and need no open query.
    window->setModal(false);
    window->show();
}

void TForm1::showUnshippedOrders()
{
    // Emptied first, so a busy gate or a failed load leaves an empty grid and not the rows of an
    // earlier visit.
    m_unshippedGrid->clearRows();
    // Inside other work (a click arriving while a log line is written) the grid stays empty.
    std::optional<BusyGate::Hold> hold = m_shell.gate().tryEnter(QStringLiteral("Unshipped Orders"));
    if (!hold)
        return;
    Dataset &unshipped = m_dm.dataset(QStringLiteral("queryUnshippedOrders"));
    try {
        // If loading throws, setRows() is not reached and the grid stays empty; the error goes to
        // the shell.
        unshipped.load();
        m_unshippedGrid->setRows(unshipped.rows());
    } catch (const std::exception &e) {
        m_shell.ApplicationEvents1Exception(QStringLiteral("TForm1"), QString::fromUtf8(e.what()));
    }
}

void TForm1::actHilfeExecute()
{
    Dialogs::openUrl(m_services.service().helpAddress(), this);
}

// Runs the order list import outside the schedule, for the button on the service page. The hold
// covers both the reading of the credentials and the import, so no other work can take the gate
// between them.
void TForm1::listOrdersNow()
{
    std::optional<BusyGate::Hold> hold = m_shell.gate().tryEnter(QStringLiteral("btnListOrders"));
    if (!hold) {
        m_shell.writelogentry(QStringLiteral("Auftragsliste nicht geholt: ein Durchlauf arbeitet gerade mit der Datenbank"));
        return;
    }
    try {
        // The credentials are loaded before the import, and an incomplete set ends the attempt
        // with a log entry instead of a request.
        if (!m_services.mws().LoadAmazonSecrets()) {
            m_shell.writelogentry(QStringLiteral("Auftragsliste nicht geholt: Zugangsdaten bei Amazon unvollständig"));
            return;
        }
        m_services.orders().Arbeitsschritt08();
    } catch (const std::exception &e) {
        m_shell.ApplicationEvents1Exception(QStringLiteral("TForm1"), QString::fromUtf8(e.what()));
    }
}

void TForm1::showUpdate(const Service::UpdateInfo &info)
{
    // A new notice replaces one that is still open, so they do not pile up over the main window.
    if (m_update)
        m_update->close();
    m_update = new UpdateWindow(info, this);
    // The choice to hide a version is passed to the services and not kept here.
    connect(m_update, &UpdateWindow::hideVersion, this, [this](const QString &version) { m_services.hideUpdate(version); });
    // Over the main window's left part: never over the change log beside it.
    const QRect main = frameGeometry();
    m_update->move(main.left() + 40, main.top() + 80);
    m_update->show();
}

// Puts the newest line on top: after A and then B the log reads B, A. A cursor of its own is used,
// so the user's selection in the log is not replaced, and the insertion works although the widget
// is read-only.
void TForm1::addLogLine(const QString &line)
{
    QTextCursor cursor(m_memolog->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(line + QLatin1Char('\n'));
}

// Switches the page for the program, without the storing and loading that a user's click brings.
// The request is dropped while the user has unsaved input on the page being left.
void TForm1::showPage(int page)
{
    // What the seller typed and has not saved is never switched away from (nor reloaded) by the program: a tick
    // asks for the reports page every minute.
    const int current = m_pages->currentIndex();
    if (page != current && ((current == ProgramShell::PageNetwork && m_network->isEditing())
                            || (current == ProgramShell::PageSettings && m_settings->hasEdits())))
        return;
    // setCurrentIndex() sends currentChanged before it returns, so the flag only has to be set
    // around this one call. Without it PageControl1Change() would treat the switch as the user's.
    m_programChange = true;
    m_pages->setCurrentIndex(page);
    m_programChange = false;
    // The connection settings are shown whenever the page is, so the user can correct them.
    if (page == ProgramShell::PageNetwork)
        m_network->attach();
    else if (m_previousPage == ProgramShell::PageNetwork)
        m_network->detach();
    // Remembered so that the next switch by the program can tell whether it is leaving the network
    // page and has to detach it. PageControl1Change() keeps it up to date for the user's switches.
    m_previousPage = page;
}

// Runs after the user has changed the tab, so it cannot stop the change. Leaving work comes first,
// then the work for the page now shown.
void TForm1::PageControl1Change(int index)
{
    // Leaving the settings page stores what the user typed there.
    if (index != ProgramShell::PageSettings && m_settings->hasEdits())
        m_settings->store();
    // Closed at each change of page; showUnshippedOrders() below loads it afresh when that page is
    // the one chosen.
    m_dm.dataset(QStringLiteral("queryUnshippedOrders")).close();
    if (index != ProgramShell::PageUnshipped)
        m_unshippedGrid->clearRows();
    // Detached in every case, even when the network page is the target, so that attaching starts
    // from the same state each time.
    m_network->detach();
    if (index == ProgramShell::PageNetwork)
        m_network->attach();
    // open() reads the row anew unless edits are still waiting, so changes made elsewhere show up
    // on each visit.
    if (index == ProgramShell::PageSettings)
        m_settings->open();
    if (index == ProgramShell::PageUnshipped)
        showUnshippedOrders();
    m_previousPage = index;
}

void TForm1::lblInfoClick()
{
    // The pages stay visible until the shell sends servicePagesHidden.
    setServicePagesVisible(true);
}

void TForm1::setServicePagesVisible(bool visible)
{
    m_pages->setTabVisible(ProgramShell::PageTest, visible);
    m_pages->setTabVisible(ProgramShell::PageUnshipped, visible);
}

// Shows the text file in the separate window. A missing file only brings a message, while one that
// cannot be read is reported to the shell as an error; in both cases the window keeps its former
// state.
void TForm1::ActChangelogExecute(const QString &file)
{
    if (!QFileInfo::exists(file)) {
        Dialogs::information(this, QStringLiteral("Noch kein Änderungsprotokoll vorhanden"));
        return;
    }
    QString error;
    // Reads with ShownTextBytes as the limit. Success is judged by the error text being empty, so
    // an empty file is still shown.
    const QString text = Service::readText(file, &error, Service::ShownTextBytes);
    if (!error.isEmpty()) {
        m_shell.ApplicationEvents1Exception(QStringLiteral("TForm1"), QStringLiteral("Datei nicht lesbar: ") + file
                                                                          + QStringLiteral(" (") + error + QLatin1Char(')'));
        return;
    }
    m_changelogText->setPlainText(text);
    // Worked out at each opening, so the window follows the main window's present place.
    // frameGeometry() includes the title bar and borders, which keeps the two frames apart.
    // Without a screen an invalid rectangle is passed, and the position is then not adjusted.
    m_changelog->setGeometry(changelogGeometry(frameGeometry(), screen() ? screen()->availableGeometry() : QRect()));
    m_changelog->show();
    m_changelog->raise();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // Reacts to the release of any mouse button on the info label. The event is still passed on
    // below, so the label handles it as usual.
    if (watched == m_info && event->type() == QEvent::MouseButtonRelease)
        lblInfoClick();
    return QMainWindow::eventFilter(watched, event);
}

// On a screen from 0 to 1919 with a main window 1112 wide: at left 100 it ends at 1211, and the
// log fits from 1219 to 1678. At left 600 the right side is too narrow, so the log moves to 600 -
// 8 - 460 = 132. At left 400 that would be -68, so it goes to 1460, flush with the screen's right
// edge and over the main window.
QRect TForm1::changelogGeometry(const QRect &main, const QRect &screen)
{
    // Beside the main window: on the right when the screen has room there, else on the left, else over its right
    // edge; always inside the screen's available area, so its buttons can be reached.
    const int width = 460;
    // As tall as the main window but at least 300, so a very low main window still gives a
    // readable log.
    QRect r(main.right() + 8, main.top(), width, qMax(300, main.height()));
    if (!screen.isValid())
        return r;
    if (r.right() > screen.right())
        r.moveLeft(main.left() - 8 - width >= screen.left() ? main.left() - 8 - width : screen.right() - width + 1);
    // The size is cut to the screen before the position is bounded. Otherwise a window larger than
    // the screen would give qBound() an upper limit below its lower one.
    r.setWidth(qMin(r.width(), screen.width()));
    r.setHeight(qMin(r.height(), screen.height()));
    // The + 1 is needed because QRect::right() is left + width - 1: a width of 460 on a screen
    // ending at 1919 may start at 1460 at most.
    r.moveLeft(qBound(screen.left(), r.left(), screen.right() - r.width() + 1));
    r.moveTop(qBound(screen.top(), r.top(), screen.bottom() - r.height() + 1));
    return r;
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event); // the change log is a window of its own: it keeps its place
}
