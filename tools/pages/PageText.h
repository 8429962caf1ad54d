#pragma once
// The text of a window or page, as the page tool writes it.

#include <QList>
#include <QString>

class QWidget;

// The text of what a window or page shows, one line per caption, label, field and button in reading order
// (top to bottom, left to right); masked fields stay masked; a check box as caption, TAB, 1 or 0; a grid as
// its title line and one line per row, cells joined by TAB (TAB and line breaks in a cell become blanks).
namespace PageText {
// skip: parts left out (shown on their own).
QString of(QWidget *root, const QList<QWidget *> &skip = {});
QString cell(const QString &text);
} // namespace PageText
