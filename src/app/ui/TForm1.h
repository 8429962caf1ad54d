#pragma once
// The main window: log book, pages, status line, change log and update notice.

#include "service/Service.h"
#include "shell/StatusSummary.h"
#include "ui/UpdateWindow.h"

#include <QMainWindow>
#include <QRect>
#include <QPointer>

class QLabel;
class QPushButton;
class QPlainTextEdit;
class QTabWidget;
class QFrame;
class NetworkSettingsPage;
class ServicePage;
class SettingsPage;
class ProgramServices;
class ProgramShell;
class TDM2;
class RecordGrid;

// The main window: log book on the left, pages on the right. A view over the core; the work lives there.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    TForm1(ProgramShell &shell, ProgramServices &services, TDM2 &dm, QWidget *parent = nullptr);
    ~TForm1() override;

    QPlainTextEdit *memolog() const { return m_memolog; }
    QTabWidget *pageControl() const { return m_pages; }
    NetworkSettingsPage *networkPage() const { return m_network; }
    SettingsPage *settingsPage() const { return m_settings; }
    ServicePage *servicePage() const { return m_service; }
    QLabel *statusPanel(int index) const { return m_panels[index]; }
    QLabel *lblInfo() const { return m_info; }
    QFrame *changelogPanel() const { return m_changelog; }
    QPlainTextEdit *changelogText() const { return m_changelogText; }
    RecordGrid *reportGrid() const { return m_reportGrid; }
    RecordGrid *unshippedGrid() const { return m_unshippedGrid; }
    UpdateWindow *updateWindow() const { return m_update; }
    // The status line below the pages: the last tick, Amazon's last answer, the counts (buttons).
    QLabel *runStatus() const { return m_runStatus; }
    QLabel *amazonStatus() const { return m_amazonStatus; }
    QPushButton *countButton(int count) const { return m_countButtons[count]; }
    QString statusLineText() const { return m_status.text(); }
    // The rows behind a count in a window of their own (not modal: work goes on).
    void showCountRows(int count);

    // Changes the page as the program does: the user's page-change handler does not run.
    void showPage(int page);
    void PageControl1Change(int index);
    void lblInfoClick();
    void ActChangelogExecute(const QString &file);
    // Where the change log goes beside a main window with that frame, within the screen's available area.
    static QRect changelogGeometry(const QRect &main, const QRect &screen);
    void actHilfeExecute();
    // "btnListOrders": the order list import through the gate, refused with a log line while work runs.
    void listOrdersNow();
    void showUpdate(const Service::UpdateInfo &info);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void addLogLine(const QString &line);
    void setServicePagesVisible(bool visible);

    void showReportGrid();
    void showStatus(const StatusSummary &summary);
    void showUnshippedOrders();

    ProgramShell &m_shell;
    ProgramServices &m_services;
    TDM2 &m_dm;
    RecordGrid *m_reportGrid;
    RecordGrid *m_unshippedGrid;
    QPointer<UpdateWindow> m_update;
    QPlainTextEdit *m_memolog;
    QTabWidget *m_pages;
    NetworkSettingsPage *m_network;
    SettingsPage *m_settings;
    ServicePage *m_service;
    QLabel *m_panels[5];
    QLabel *m_info;
    QLabel *m_runStatus;
    QLabel *m_amazonStatus;
    QPushButton *m_countButtons[4];
    StatusSummary m_status;
    QFrame *m_changelog;
    QPlainTextEdit *m_changelogText;
    bool m_programChange = false;
    int m_previousPage = 0;
};
