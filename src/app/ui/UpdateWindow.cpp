#include "ui/UpdateWindow.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

UpdateWindow::UpdateWindow(const Service::UpdateInfo &info, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NerioUpdate"));
    setWindowTitle(QStringLiteral("NerioUpdate"));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    QFont font(QStringLiteral("Verdana"), 9);
    font.setBold(true);
    setFont(font);

    // Every text from the description is shown as plain text.
    auto plain = [](const QString &text) {
        auto *l = new QLabel(text);
        l->setTextFormat(Qt::PlainText);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(plain(QStringLiteral("Neue Version gefunden")));
    auto *form = new QFormLayout;
    form->addRow(plain(QStringLiteral("Aktuelle Version")), plain(info.current));
    QString version = info.version;
    if (!info.datum.isEmpty())
        version += QStringLiteral(" vom ") + germanDate(info.datum, info.zeit);
    form->addRow(plain(QStringLiteral("Neue Version")), plain(version));
    layout->addLayout(form);
    layout->addWidget(plain(QStringLiteral("Neues im Update")));
    auto *neues = new QPlainTextEdit(info.neues);
    neues->setObjectName(QStringLiteral("Neues"));
    neues->setReadOnly(true);
    layout->addWidget(neues, 1);
    layout->addWidget(plain(QStringLiteral("Neue Version vorhanden. Download: ") + info.download));
    auto *buttons = new QHBoxLayout;
    auto *hide = new QPushButton(QStringLiteral("Für diese Version nicht mehr anzeigen"));
    hide->setObjectName(QStringLiteral("NichtMehrAnzeigen"));
    buttons->addWidget(hide);
    buttons->addStretch();
    auto *leave = new QPushButton(QStringLiteral("Verlassen"));
    buttons->addWidget(leave);
    layout->addLayout(buttons);
    connect(leave, &QPushButton::clicked, this, &QDialog::close);
    connect(hide, &QPushButton::clicked, this, [this, version = info.version] {
        emit hideVersion(version);
        close();
    });
    resize(520, 320);
}

QString UpdateWindow::germanDate(const QString &datum, const QString &zeit)
{
    // The description's date as the vendor wrote it (day first, or ISO); shown the German way.
    QDate date;
    for (const char *format : {"dd/MM/yyyy", "d/M/yyyy", "yyyy-MM-dd", "dd.MM.yyyy", "d.M.yyyy"}) {
        date = QDate::fromString(datum.trimmed(), QLatin1String(format));
        if (date.isValid())
            break;
    }
    QTime time;
    for (const char *format : {"HH:mm:ss", "H:mm:ss", "HH:mm", "H:mm"}) {
        time = QTime::fromString(zeit.trimmed(), QLatin1String(format));
        if (time.isValid())
            break;
    }
    const QString day = date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : datum;
    if (zeit.trimmed().isEmpty())
        return day;
    return day + QLatin1Char(' ') + (time.isValid() ? time.toString(QStringLiteral("HH:mm")) : zeit);
}
