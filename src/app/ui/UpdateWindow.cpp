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
        version += QStringLiteral(" vom ") + info.datum + (info.zeit.isEmpty() ? QString() : QLatin1Char(' ') + info.zeit);
    form->addRow(plain(QStringLiteral("Neue Version")), plain(version));
    layout->addLayout(form);
    layout->addWidget(plain(QStringLiteral("Neues im Update")));
    auto *neues = new QPlainTextEdit(info.neues);
    neues->setObjectName(QStringLiteral("Neues"));
    neues->setReadOnly(true);
    layout->addWidget(neues, 1);
    layout->addWidget(plain(QStringLiteral("Neue Version vorhanden. Download: ") + info.download));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *leave = new QPushButton(QStringLiteral("Verlassen"));
    buttons->addWidget(leave);
    layout->addLayout(buttons);
    connect(leave, &QPushButton::clicked, this, &QDialog::close);
    resize(520, 320);
}
