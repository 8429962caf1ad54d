#pragma once
// A stored report's text, read in pieces.

#include <QString>
#include <QStringView>

#include <functional>

// A report's text as the evaluation pass hands it over: either a text in memory, or read from where it is
// stored, piece by piece, as often as an evaluation walks it (a report of hundreds of MB is never held whole).
class ReportText
{
public:
    using Sink = std::function<void(QStringView)>;
    using Source = std::function<void(const Sink &)>;

    ReportText(QStringView whole) : m_whole(whole), m_size(whole.size()) {}
    ReportText(const QString &whole) : ReportText(QStringView(whole)) {}
    // size: the text's length in UTF-16 units (for progress); source: hands every piece in order to the sink.
    ReportText(qint64 size, Source source) : m_size(size), m_source(std::move(source)) {}

    qint64 size() const { return m_size; }
    bool inMemory() const { return !m_source; }
    QStringView view() const { return m_whole; } // in memory only
    void forEachPiece(const Sink &sink) const;
    // The whole text in one string (an XML report is parsed as a whole).
    QString whole() const;

private:
    QStringView m_whole;
    qint64 m_size = 0;
    Source m_source;
};
