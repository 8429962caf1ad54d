/*
 * Splits tab-separated report text into records and hands them to a visitor one at a time.
 * forEachRecord() is the parser; records() collects its fields into a list, and forEachDataLine()
 * leaves out the header that the type table describes. One FlatRecord is refilled for each line,
 * so a visitor must copy whatever it wants to keep.
 */
#include "reports/FlatFileReader.h"

#include "reports/ReportTypes.h"

#include <stdexcept>

// Indexes start at 0. A line with too few fields raises an exception here instead of passing for
// one with an empty value.
const QString &FlatRecord::field(int index) const
{
    if (index < 0 || index >= fields.size())
        throw std::out_of_range("Feld " + std::to_string(index) + " fehlt in der Zeile (" + std::to_string(fields.size())
                                + " Felder)");
    return fields.at(index);
}

namespace {
inline bool isBreak(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

// Position of the quote that closes a quoted field opened at open, or -1. A closing quote is a lone quote
// followed by TAB, a line break or the end of the text.
qsizetype closingQuote(QStringView t, qsizetype open)
{
    for (qsizetype i = open + 1; i < t.size(); ++i) {
        if (t[i] != QLatin1Char('"'))
            continue;
        // The pair is tested before the closing rule, so in "a""b" the two middle quotes are
        // skipped together and the last one closes the field.
        if (i + 1 < t.size() && t[i + 1] == QLatin1Char('"')) {
            ++i; // a doubled quote
            continue;
        }
        // A quote followed by anything else is content: "5" pipe" closes at its last quote, not
        // after the 5.
        if (i + 1 == t.size() || t[i + 1] == QLatin1Char('\t') || isBreak(t[i + 1]))
            return i;
    }
    return -1;
}
} // namespace

void FlatFileReader::forEachRecord(QStringView t, const Visitor &visit, const Warning &warn)
{
    const qsizetype n = t.size();
    qsizetype pos = 0;
    int line = 1;
    FlatRecord rec;
    QString field;
    while (pos < n) {
        const qsizetype start = pos;
        rec.fields.clear();
        // Once set, the rest of the line is read literally, quotes included. Without it each later
        // field starting with a quote would search the remaining text and warn again.
        bool plainLine = false; // an opening quote of this line never closes
        for (;;) {
            field.clear();
            if (!plainLine && pos < n && t[pos] == QLatin1Char('"')) {
                const qsizetype close = closingQuote(t, pos);
                if (close >= 0) {
                    for (qsizetype i = pos + 1; i < close; ++i) {
                        // Reading t[i + 1] stays in range because i is below close. A CRLF inside
                        // quotes counts as one line, at its LF.
                        if (t[i] == QLatin1Char('"') && t[i + 1] == QLatin1Char('"'))
                            ++i; // "" stands for one quote
                        else if (t[i] == QLatin1Char('\n') || (t[i] == QLatin1Char('\r') && t[i + 1] != QLatin1Char('\n')))
                            ++line;
                        field += t[i];
                    }
                    pos = close + 1;
                } else {
                    plainLine = true;
                    if (warn)
                        warn(line);
                }
            }
            // Plain text up to the next TAB or line end.
            const qsizetype from = pos;
            while (pos < n && t[pos] != QLatin1Char('\t') && !isBreak(t[pos]))
                ++pos;
            field += t.mid(from, pos - from);
            rec.fields << field;
            if (pos < n && t[pos] == QLatin1Char('\t')) {
                ++pos;
                continue;
            }
            break;
        }
        const qsizetype end = pos;
        if (pos < n && t[pos] == QLatin1Char('\r'))
            ++pos;
        if (pos < n && t[pos] == QLatin1Char('\n'))
            ++pos;
        ++line;
        // An empty line is counted but not visited. A line holding just one TAB is visited, with
        // two empty fields.
        if (end > start) {
            rec.raw = t.mid(start, end - start);
            visit(rec);
        }
    }
}

QList<QStringList> FlatFileReader::records(QStringView text)
{
    QList<QStringList> out;
    forEachRecord(text, [&out](const FlatRecord &r) { out << r.fields; });
    return out;
}

FlatFileReader::Header FlatFileReader::headerFor(const QString &type)
{
    const ReportTypeInfo *t = ReportTypes::find(type);
    if (!t || t->headerPosition < 0)
        return {};
    return {t->headerPosition, QString::fromUtf8(t->headerWord)};
}

void FlatFileReader::forEachDataLine(const QString &reportType, QStringView text, const Visitor &visit,
                                     const Warning &warn)
{
    const Header h = headerFor(reportType);
    forEachRecord(
        text,
        [&](const FlatRecord &r) {
            if (!isHeader(r, h))
                visit(r);
        },
        warn);
}
