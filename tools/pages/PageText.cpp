/*
 * Collects the visible text below a root widget and returns it as lines. of walks all descendants
 * and drops those that are hidden, part of a larger control, skipped by the caller or on a tab
 * page that is not current. textOf turns each remaining widget into lines, which are kept with the
 * widget's position and put in order by it. cell keeps captions and grid cells to one line, so
 * that TAB and line breaks can serve as separators.
 */
#include "PageText.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTabWidget>

#include <algorithm>

namespace PageText {

// Replaces character by character, so the length stays the same and "\r\n" becomes two blanks.
QString cell(const QString &text)
{
    QString t = text;
    for (QChar &c : t)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028)
            || c == QChar(0x2029))
            c = QLatin1Char(' ');
    return t;
}

namespace {
// A widget's lines with its top left corner in root's coordinates. Ordering moves whole pieces, so
// the rows of a grid stay together.
struct Piece
{
    QPoint at;
    QStringList lines;
};

bool shown(QWidget *w, QWidget *root)
{
    // One hidden parent is enough to hide w. The climb stops before root, whose own state does not
    // count.
    for (QWidget *p = w; p && p != root; p = p->parentWidget())
        if (p->isHidden())
            return false;
    return true;
}

// Widgets inside a grid, a text area or a tab bar belong to them.
bool inside(QWidget *w, QWidget *root)
{
    // Starts at the parent, so a grid or combo box itself passes while its viewport, headers or
    // inner line edit do not.
    for (QWidget *p = w->parentWidget(); p && p != root; p = p->parentWidget())
        if (qobject_cast<QAbstractItemView *>(p) || qobject_cast<QPlainTextEdit *>(p) || qobject_cast<QComboBox *>(p)
            || qobject_cast<QLineEdit *>(p))
            return true;
    return false;
}

// A widget type not handled here, such as a plain frame, gives no lines; its children are visited
// on their own.
QStringList textOf(QWidget *w)
{
    // Must come before the QAbstractButton test: a check box is one too, and its 1 or 0 would be
    // lost there.
    if (auto *box = qobject_cast<QCheckBox *>(w))
        return {cell(box->text()) + QLatin1Char('\t') + (box->isChecked() ? QLatin1Char('1') : QLatin1Char('0'))};
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return {cell(button->text())};
    // An empty label gives no line, while an empty field below gives a blank one.
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text().isEmpty() ? QStringList() : QStringList{cell(label->text())};
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return {cell(edit->displayText())}; // a password field shows its mask
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return {cell(combo->currentText())};
    if (auto *text = qobject_cast<QPlainTextEdit *>(w))
        return text->toPlainText().isEmpty() ? QStringList() : text->toPlainText().split(QLatin1Char('\n'));
    if (auto *grid = qobject_cast<QTableWidget *>(w)) {
        QStringList lines;
        QStringList titles;
        for (int c = 0; c < grid->columnCount(); ++c) {
            const QTableWidgetItem *h = grid->horizontalHeaderItem(c);
            // A column without a header item gets its number, counted from 1.
            titles << cell(h ? h->text() : QString::number(c + 1));
        }
        lines << titles.join(QLatin1Char('\t'));
        for (int r = 0; r < grid->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < grid->columnCount(); ++c) {
                const QTableWidgetItem *i = grid->item(r, c);
                // Cells never filled have no item; an empty text in their place keeps the later
                // columns aligned with their titles.
                cells << cell(i ? i->text() : QString());
            }
            lines << cells.join(QLatin1Char('\t'));
        }
        return lines;
    }
    return {};
}
} // namespace

QString of(QWidget *root, const QList<QWidget *> &skip)
{
    QList<Piece> pieces;
    // Finds descendants at every depth but not root itself, so a text of root's own does not
    // appear.
    const QList<QWidget *> all = root->findChildren<QWidget *>();
    for (QWidget *w : all) {
        if (!shown(w, root) || inside(w, root) || qobject_cast<QTabBar *>(w) )
            continue;
        if (std::any_of(skip.begin(), skip.end(), [w](QWidget *s) { return s == w || s->isAncestorOf(w); }))
            continue;
        // Only the current page of a page control is shown.
        bool onHiddenPage = false;
        // QTabWidget keeps its pages in an inner stack, so the tab widget is a page's grandparent.
        // The climb tests each level, so with nested tab widgets every enclosing page must be the
        // current one.
        for (QWidget *p = w; p && p != root; p = p->parentWidget())
            if (auto *tabs = qobject_cast<QTabWidget *>(p->parentWidget() ? p->parentWidget()->parentWidget() : nullptr))
                if (tabs->indexOf(p) >= 0 && tabs->currentWidget() != p)
                    onHiddenPage = true;
        if (onHiddenPage)
            continue;
        const QStringList lines = textOf(w);
        if (!lines.isEmpty())
            pieces.append({w->mapTo(root, QPoint(0, 0)), lines});
    }
    // Reading order: rows a few pixels apart count as one row.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece &a, const Piece &b) {
        if (qAbs(a.at.y() - b.at.y()) > 4)
            return a.at.y() < b.at.y();
        return a.at.x() < b.at.x();
    });
    QStringList out;
    for (const Piece &p : pieces)
        out << p.lines;
    return out.join(QLatin1Char('\n'));
}

} // namespace PageText
