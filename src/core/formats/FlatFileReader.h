#pragma once
// Tab-separated reports read record by record, in pieces.

#include "formats/ReportText.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

#include <deque>

// The fields of one record as views into the report's text: a field becomes its own string only where it is
// asked for (at, value). An unquoted field ("" made one quote) is kept by the record; the views live as long as
// the record is visited.
class FlatFields
{
public:
    FlatFields() = default;
    FlatFields(const QStringList &texts) { *this = texts; }
    FlatFields &operator=(const QStringList &texts);
    FlatFields(const FlatFields &) = delete;
    FlatFields &operator=(const FlatFields &) = delete;

    qsizetype size() const { return m_views.size(); }
    bool isEmpty() const { return m_views.isEmpty(); }
    QStringView view(qsizetype i) const { return m_views.at(i); }
    QString at(qsizetype i) const { return m_views.at(i).toString(); }
    QString first() const { return at(0); }
    QString value(qsizetype i) const { return i >= 0 && i < size() ? at(i) : QString(); }
    qsizetype indexOf(QLatin1StringView text) const;
    QStringList toList() const;

private:
    friend class FlatFileReader;
    void clear()
    {
        m_views.clear();
        m_owned.clear();
    }
    QList<QStringView> m_views;
    std::deque<QString> m_owned; // a deque: its strings stay where they are while others are added
};

// One record of a tab-separated report: its fields and the text it was read from.
struct FlatRecord
{
    FlatFields fields;
    QStringView raw; // the record's text in the report, without its line break
    int line = 0;    // 1-based number of the report line the record starts on

    // A field position that the record does not have is an error (std::out_of_range).
    QString field(int index) const;
};

// Reads Amazon's tab-separated reports: lines end at CR LF, LF or CR; empty lines are skipped; fields are
// split at every TAB and only there; a field that begins with a double quote is quoted text up to the
// next lone double quote ("" stands for one), may hold line breaks, and goes on as plain text up to the
// TAB after its closing quote ("abc"def reads abcdef). A quoted field never holds a TAB: when a TAB comes
// before the closing quote, or none comes, the opening quote was none and the rest of that line is read
// as plain text with a warning; it cannot swallow the following lines. Reading is linear in the text.
class FlatFileReader
{
public:
    using Visitor = std::function<void(const FlatRecord &)>;
    // Called with the 1-based line number of a line whose opening quote never closes.
    using Warning = std::function<void(int line)>;

    static void forEachRecord(QStringView text, const Visitor &visit, const Warning &warn = {});
    static void forEachRecord(const QString &text, const Visitor &visit, const Warning &warn = {})
    {
        forEachRecord(QStringView(text), visit, warn);
    }
    // The same over a text read in pieces: every record as one piece would give it, with its line number.
    static void forEachRecord(const ReportText &text, const Visitor &visit, const Warning &warn = {});

    // The warnings of one report for the log book: the first ones line by line, then one line with the
    // count of the rest (finish()), so a report full of stray quotes cannot flood the log.
    class WarningLimit
    {
    public:
        WarningLimit(std::function<void(const QString &)> log, const QString &reportId, int limit = 20);
        void operator()(int line);
        void finish();

    private:
        std::function<void(const QString &)> m_log;
        QString m_reportId;
        int m_limit;
        int m_count = 0;
    };
    static QList<QStringList> records(QStringView text);

    // A header line carries the type's header word at the type's header position.
    struct Header
    {
        int position = -1;
        QString word;
        QString englishWord; // the same header in English (SP-API may give a report in another locale)
    };
    static bool isHeader(const FlatRecord &r, const Header &h)
    {
        return h.position >= 0 && h.position < r.fields.size()
               && (r.fields.view(h.position) == h.word || (!h.englishWord.isEmpty() && r.fields.view(h.position) == h.englishWord));
    }
    // The data lines of a report whose header line is h (ReportTypes::header names each type's): header lines are
    // skipped wherever they stand.
    static void forEachDataLine(const Header &h, const ReportText &text, const Visitor &visit, const Warning &warn = {});

private:
    static void readRecords(QStringView text, qint64 offset, int lineBase, const Visitor &visit, const Warning &warn);
};
