/*
 * Builds a page of buttons, a read-only text box and a grid, and carries out their clicks. The
 * order list button calls a function handed in by the owner, so this page knows nothing of orders.
 * The feed button asks the user, then starts the test feed; the feed's text comes back through a
 * callback registered in the constructor. The CSV button reads a chosen file whole and hands its
 * bytes to showCsv, which fills the grid and can also be called directly.
 */
#include "ui/ServicePage.h"

#include "formats/CsvReader.h"
#include "feeds/Feeds.h"
#include "ui/Dialogs.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

ServicePage::ServicePage(Feeds &feeds, std::function<QString()> tempFolder, std::function<void()> listOrders,
                         QWidget *parent)
    : QWidget(parent), m_feeds(feeds), m_temp(std::move(tempFolder)), m_listOrders(std::move(listOrders))
{
    setObjectName(QStringLiteral("TabSheet3"));
    auto *layout = new QVBoxLayout(this);
    auto *buttons = new QHBoxLayout;
    auto *listButton = new QPushButton(QStringLiteral("btnListOrders"));
    listButton->setObjectName(QStringLiteral("btnListOrders"));
    buttons->addWidget(listButton);
    m_testFeed = new QPushButton(QStringLiteral("TestFeed"));
    m_testFeed->setObjectName(QStringLiteral("Button7"));
    auto *csv = new QPushButton(QStringLiteral("CSV Datei öffnen"));
    csv->setObjectName(QStringLiteral("Button8"));
    auto *packet = new QPushButton(QStringLiteral("TestPaket"));
    packet->setObjectName(QStringLiteral("Button9"));
    buttons->addWidget(m_testFeed);
    buttons->addWidget(csv);
    buttons->addWidget(packet);
    buttons->addStretch();
    m_memo = new QPlainTextEdit;
    m_memo->setObjectName(QStringLiteral("Memo1"));
    m_memo->setReadOnly(true);
    m_grid = new QTableWidget;
    m_grid->setObjectName(QStringLiteral("AdvStringGrid1"));
    m_grid->setColumnCount(5);
    for (int i = 0; i < 5; ++i)
        m_grid->setColumnWidth(i, 150);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addLayout(buttons);
    layout->addWidget(m_memo, 1);
    layout->addWidget(m_grid, 2);

    connect(listButton, &QPushButton::clicked, this, &ServicePage::btnListOrdersClick);
    connect(m_testFeed, &QPushButton::clicked, this, &ServicePage::Button7Click);
    connect(csv, &QPushButton::clicked, this, &ServicePage::Button8Click);
    connect(packet, &QPushButton::clicked, this, &ServicePage::Button9Click);
    // The callback keeps a pointer to this page, so the page has to outlive any feed that may
    // still report its text.
    m_feeds.setFeedShown([this](const QString &text) { m_memo->setPlainText(text); });
}

void ServicePage::Button7Click()
{
    if (!Dialogs::askNo(this, QStringLiteral("Bestand 32 für SKU 100523 an Amazon senden?")))
        return;
    switch (m_feeds.testFeed()) {
    case Feeds::TestFeedResult::Busy:
        Dialogs::information(this, QStringLiteral("Bitte warten: ein Durchlauf arbeitet gerade mit der Datenbank"));
        break;
    case Feeds::TestFeedResult::QuotaSpent:
        Dialogs::information(this, QStringLiteral("Das SubmitFeed-Kontingent ist aufgebraucht, bitte später erneut versuchen"));
        break;
    default:
        break; // the log book tells the rest
    }
}

void ServicePage::Button8Click()
{
    const QString file = Dialogs::openFile(this, m_temp(), QStringLiteral("CSV-Datei (*.csv)"));
    // An empty name means that no file was chosen; the grid then keeps what it shows, without a
    // message.
    if (file.isEmpty())
        return;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        Dialogs::information(this, QStringLiteral("Datei nicht lesbar: ") + file);
        return;
    }
    showCsv(f.readAll());
}

void ServicePage::showCsv(const QByteArray &bytes)
{
    const QList<QStringList> rows = CsvReader::read(bytes);
    // Rows may differ in length, so the longest one sets the width: rows of 3, 7 and 5 fields give
    // 7 columns. A file without rows leaves 0 here, which is raised to 5 below.
    int columns = 0;
    for (const QStringList &r : rows)
        columns = qMax(columns, int(r.size()));
    // clear() removes the old cells but keeps the table's size, so the counts are set anew before
    // cells are placed.
    m_grid->clear();
    m_grid->setRowCount(int(rows.size()));
    m_grid->setColumnCount(qMax(columns, 5));
    for (int i = 0; i < m_grid->columnCount(); ++i)
        m_grid->setColumnWidth(i, 150);
    // A short row leaves its remaining cells without an item. The grid takes ownership of each
    // item placed within its counts.
    for (int i = 0; i < rows.size(); ++i)
        for (int j = 0; j < rows.at(i).size(); ++j)
            m_grid->setItem(i, j, new QTableWidgetItem(rows.at(i).at(j)));
}
