/*
 * Serves a text from memory or from its source alike; an empty text in memory never calls the
 * sink.
 */
#include "formats/ReportText.h"

void ReportText::forEachPiece(const Sink &sink) const
{
    if (m_source)
        m_source(sink);
    else if (!m_whole.isEmpty())
        sink(m_whole);
}

QString ReportText::whole() const
{
    if (!m_source)
        return m_whole.toString();
    QString out;
    out.reserve(m_size);
    m_source([&out](QStringView piece) { out += piece; });
    return out;
}
