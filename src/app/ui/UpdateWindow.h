#pragma once
// The window "NerioUpdate" announcing a newer version.

#include "service/Service.h"

#include <QDialog>

// "NerioUpdate": tells the seller that a newer version exists and where to get it. It downloads and
// installs nothing; the program goes on working while it is open.
class UpdateWindow : public QDialog
{
    Q_OBJECT
public:
    UpdateWindow(const Service::UpdateInfo &info, QWidget *parent = nullptr);
    // "01/12/2026" and "9:30" as "01.12.2026 09:30"; a text that is no date stays as it is.
    static QString germanDate(const QString &datum, const QString &zeit);

signals:
    // "Für diese Version nicht mehr anzeigen"
    void hideVersion(const QString &version);
};
