#include "formats/FlatFileReader.h"

#include "shell/Progress.h"


#include <stdexcept>

const QString &FlatRecord::field(int index) const
{
    if (index < 0 || index >= fields.size())
        throw std::out_of_range("Feld " + std::to_string(index) + " fehlt in der Zeile (" + std::to_string(fields.size())
                                + " Felder)");
    return fields.at(index);
}

namespace {

// The next double quote or TAB at or after a position. Remembers its last answer, so that lines whose
// opening quote is no quote never scan the same text twice: reading stays linear in the report's size.
class NextMark
{
public:
    explicit NextMark(QStringView t) : m_t(t) {}
    qsizetype from(qsizetype pos)
    {
        if (m_from >= 0 && pos >= m_from && pos <= m_hit)
            return m_hit;
        qsizetype i = pos;
        const qsizetype n = m_t.size();
        while (i < n && m_t[i] != QLatin1Char('"') && m_t[i] != QLatin1Char('\t'))
            ++i;
        m_from = pos;
        m_hit = i;
        return i;
    }

private:
    QStringView m_t;
    qsizetype m_from = -1;
    qsizetype m_hit = -1;
};

// Position of the lone quote that closes a quoted field opened at open, or -1. A quoted field never holds
// a TAB: a TAB before the closing quote (or no closing quote at all) means the opening quote was none.
qsizetype closingQuote(QStringView t, qsizetype open, NextMark &next)
{
    qsizetype i = open + 1;
    for (;;) {
        i = next.from(i);
        if (i >= t.size() || t[i] == QLatin1Char('\t'))
            return -1;
        if (i + 1 < t.size() && t[i + 1] == QLatin1Char('"')) {
            i += 2; // a doubled quote
            continue;
        }
        return i;
    }
}
} // namespace

void FlatFileReader::forEachRecord(QStringView t, const Visitor &visit, const Warning &warn)
{
    readRecords(t, 0, 0, visit, warn);
}

void FlatFileReader::readRecords(QStringView t, qint64 offset, int lineBase, const Visitor &visit, const Warning &warn)
{
    const qsizetype n = t.size();
    qsizetype pos = 0;
    int line = 1 + lineBase;
    FlatRecord rec;
    QString field;
    NextMark next(t);
    while (pos < n) {
        const qsizetype start = pos;
        const int firstLine = line;
        rec.fields.clear();
        bool plainLine = false; // an opening quote of this line was none: the rest is plain text
        for (;;) {
            field.clear();
            if (!plainLine && pos < n && t[pos] == QLatin1Char('"')) {
                const qsizetype close = closingQuote(t, pos, next);
                if (close >= 0) {
                    for (qsizetype i = pos + 1; i < close; ++i) {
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
                        warn(firstLine);
                }
            }
            // Plain text up to the next TAB or line end (after a closing quote: the rest of the field). TAB, LF and
            // CR are the only characters up to 13 a report holds in plain text: one comparison a character.
            const qsizetype from = pos;
            const char16_t *const data = t.utf16();
            while (pos < n && (data[pos] > u'\r' || (data[pos] != u'\t' && data[pos] != u'\n' && data[pos] != u'\r')))
                ++pos;
            if (field.isEmpty())
                rec.fields << t.mid(from, pos - from).toString(); // one allocation for a plain field
            else
                rec.fields << (field += t.mid(from, pos - from));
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
        if (end > start) {
            rec.raw = t.mid(start, end - start);
            rec.line = firstLine;
            if (Progress::Scope *p = Progress::current())
                p->at(offset + pos);
            visit(rec);
        }
    }
}

FlatFileReader::WarningLimit::WarningLimit(std::function<void(const QString &)> log, const QString &reportId, int limit)
    : m_log(std::move(log)), m_reportId(reportId), m_limit(limit)
{
}

void FlatFileReader::WarningLimit::operator()(int line)
{
    if (++m_count <= m_limit && m_log)
        m_log(QStringLiteral("Report ") + m_reportId + QStringLiteral(": Anführungszeichen in Zeile ") + QString::number(line)
              + QStringLiteral(" nicht geschlossen, Zeile ohne Anführungszeichen gelesen"));
}

void FlatFileReader::WarningLimit::finish()
{
    if (m_count > m_limit && m_log)
        m_log(QStringLiteral("Report ") + m_reportId + QStringLiteral(": ") + QString::number(m_count - m_limit)
              + QStringLiteral(" weitere Zeilen mit nicht geschlossenen Anführungszeichen ohne Anführungszeichen gelesen"));
    m_count = 0;
}

QList<QStringList> FlatFileReader::records(QStringView text)
{
    QList<QStringList> out;
    forEachRecord(text, [&out](const FlatRecord &r) { out << r.fields; });
    return out;
}

namespace {
struct StopAt
{
    qsizetype start;
    int line;
};
} // namespace

void FlatFileReader::forEachRecord(const ReportText &text, const Visitor &visit, const Warning &warn)
{
    if (text.inMemory()) {
        forEachRecord(text.view(), visit, warn);
        return;
    }
    // Pieces are gathered into a window of a few MB. Records that start in all but the window's last MB are
    // read; the window then moves on to the first record not read. A record (a quoted field among them)
    // would have to be longer than that last MB to be read differently than in one piece.
    constexpr qsizetype kWindow = 4 << 20;
    constexpr qsizetype kMargin = 1 << 20;
    QString window;
    qint64 offset = 0; // of the window in the text
    int lineBase = 0;
    QList<int> warnings;
    auto read = [&](bool last) {
        warnings.clear();
        const Warning held = [&warnings](int line) { warnings << line; };
        const qsizetype limit = last ? window.size() + 1 : window.size() - kMargin;
        try {
            readRecords(
                window, offset, lineBase,
                [&](const FlatRecord &r) {
                    const qsizetype start = r.raw.data() - window.constData();
                    if (start >= limit)
                        throw StopAt{start, r.line};
                    visit(r);
                },
                held);
        } catch (const StopAt &stop) {
            for (int l : std::as_const(warnings))
                if (l < stop.line && warn)
                    warn(l);
            window.remove(0, stop.start);
            offset += stop.start;
            lineBase = stop.line - 1;
            return;
        }
        for (int l : std::as_const(warnings))
            if (warn)
                warn(l);
        offset += window.size();
        window.clear();
    };
    text.forEachPiece([&](QStringView piece) {
        window += piece;
        if (window.size() >= kWindow)
            read(false);
    });
    read(true);
}

void FlatFileReader::forEachDataLine(const Header &h, const ReportText &text, const Visitor &visit, const Warning &warn)
{
    forEachRecord(
        text,
        [&](const FlatRecord &r) {
            if (!isHeader(r, h))
                visit(r);
        },
        warn);
}
