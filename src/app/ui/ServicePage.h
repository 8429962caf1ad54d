#pragma once
// The service page "TabSheet3": test feed, order list, CSV viewer.

#include <QWidget>

#include <functional>

class Feeds;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The service page: the order list import on demand, the test inventory feed, a CSV viewer and the text of the last feed sent.
class ServicePage : public QWidget
{
    Q_OBJECT
public:
    ServicePage(Feeds &feeds, std::function<QString()> tempFolder, std::function<void()> listOrders,
                QWidget *parent = nullptr);

    QPlainTextEdit *memo() const { return m_memo; }
    QTableWidget *grid() const { return m_grid; }
    QPushButton *testFeedButton() const { return m_testFeed; }

    // "btnListOrders": the order list import, as the scheduler runs it.
    void btnListOrdersClick() { m_listOrders(); }
    // "TestFeed": sets SKU 100523 to 32 in the seller's account, so the seller is asked first.
    void Button7Click();
    // "CSV Datei öffnen"
    void Button8Click();
    // "TestPaket": nothing.
    void Button9Click() {}

    void showCsv(const QByteArray &bytes);

private:
    Feeds &m_feeds;
    std::function<QString()> m_temp;
    std::function<void()> m_listOrders;
    QPlainTextEdit *m_memo;
    QTableWidget *m_grid;
    QPushButton *m_testFeed;
};
