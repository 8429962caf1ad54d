#pragma once

#include "service/Service.h"

#include <QDialog>

// "NerioUpdate": tells the seller that a newer version exists and where to get it. It downloads and
// installs nothing; the program goes on working while it is open.
class UpdateWindow : public QDialog
{
    Q_OBJECT
public:
    UpdateWindow(const Service::UpdateInfo &info, QWidget *parent = nullptr);
};
