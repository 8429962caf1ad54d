#include "formats/FlatFileReader.h"

#include "shell/Progress.h"

#include <cstring>
#include <stdexcept>

QString FlatRecord::field(int index) const
{
    if (index < 0 || index >= fields.size())
        throw std::out_of_range("Feld " + std::to_string(index) + " fehlt in der Zeile (" + std::to_string(fields.size())
                                + " Felder)");
    return fields.at(index);
}

FlatFields &FlatFields::operator=(const QStringList &texts)
{
    clear();
    for (const QString &t : texts)
        m_views << QStringView(m_owned.emplace_back(t));
    return *this;
}

qsizetype FlatFields::indexOf(QLatin1StringView text) const
{
    for (qsizetype i = 0; i < m_views.size(); ++i)
        if (m_views.at(i) == text)
            return i;
    return -1;
}

QStringList FlatFields::toList() const
{
    QStringList out;
    out.reserve(m_views.size());
    for (QStringView v : m_views)
        out << v.toString();
    return out;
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

// The first TAB, LF or CR at or after pos (n when none). TAB, LF and CR are the only characters up to 13 a report
// holds in plain text: four characters are looked at in one step while none of them is below 14.
qsizetype plainEnd(const char16_t *d, qsizetype pos, qsizetype n)
{
    constexpr quint64 ones = 0x0001000100010001ULL, highs = 0x8000800080008000ULL;
    for (;;) {
        while (pos + 4 <= n) {
            quint64 w;
            std::memcpy(&w, d + pos, sizeof w);
            if (((w - ones * 14) & ~w & highs) != 0) // some of the four is below 14
                break;
            pos += 4;
        }
        const qsizetype stop = qMin(n, pos + 4);
        for (; pos < stop; ++pos)
            if (d[pos] <= u'\r' && (d[pos] == u'\t' || d[pos] == u'\n' || d[pos] == u'\r'))
                return pos;
        if (pos >= n)
            return n;
    }
}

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
    const char16_t *const data = t.utf16();
    qsizetype pos = 0;
    int line = 1 + lineBase;
    FlatRecord rec;
    NextMark next(t);
    while (pos < n) {
        const qsizetype start = pos;
        const int firstLine = line;
        rec.fields.clear();
        bool plainLine = false; // an opening quote of this line was none: the rest is plain text
        for (;;) {
            QString *quoted = nullptr;
            if (!plainLine && pos < n && data[pos] == u'"') {
                const qsizetype close = closingQuote(t, pos, next);
                if (close >= 0) {
                    quoted = &rec.fields.m_owned.emplace_back();
                    quoted->reserve(close - pos - 1);
                    for (qsizetype i = pos + 1; i < close; ++i) {
                        if (data[i] == u'"' && data[i + 1] == u'"')
                            ++i; // "" stands for one quote
                        else if (data[i] == u'\n' || (data[i] == u'\r' && data[i + 1] != u'\n'))
                            ++line;
                        *quoted += QChar(data[i]);
                    }
                    pos = close + 1;
                } else {
                    plainLine = true;
                    if (warn)
                        warn(firstLine);
                }
            }
            // plain text up to the next TAB or line end (after a closing quote: the rest of the field)
            const qsizetype from = pos;
            pos = plainEnd(data, pos, n);
            if (quoted) {
                *quoted += t.mid(from, pos - from);
                rec.fields.m_views << QStringView(*quoted);
            } else {
                rec.fields.m_views << t.mid(from, pos - from); // a view: no copy of a plain field
            }
            if (pos < n && data[pos] == u'\t') {
                ++pos;
                continue;
            }
            break;
        }
        const qsizetype end = pos;
        if (pos < n && data[pos] == u'\r')
            ++pos;
        if (pos < n && data[pos] == u'\n')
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
    forEachRecord(text, [&out](const FlatRecord &r) { out << r.fields.toList(); });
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
