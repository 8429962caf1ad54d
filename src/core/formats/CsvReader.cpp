/*
 * Turns the bytes of a CSV file into rows of fields. read decodes the bytes, lets separator choose
 * the delimiter from the first record, and passes both to parse, which walks the text once. Rows
 * may differ in length; nothing here pads them or checks them against a header.
 */
#include "formats/CsvReader.h"

#include "net/BodyDecoder.h"

namespace CsvReader {

QString decode(const QByteArray &bytes)
{
    // The three mark bytes are cut off, otherwise they would become part of the first field.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    return BodyDecoder::decode(bytes, QString());
}

QChar separator(const QString &text)
{
    int semicolons = 0, commas = 0;
    bool quoted = false;
    for (const QChar c : text) {
        // A doubled quote flips the state twice and so leaves it unchanged.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
            break;
        else if (!quoted && c == QLatin1Char(';'))
            ++semicolons;
        else if (!quoted && c == QLatin1Char(','))
            ++commas;
    }
    // A tie, such as a single column with neither character, gives ";".
    return commas > semicolons ? QLatin1Char(',') : QLatin1Char(';');
}

QList<QStringList> parse(const QString &text, QChar sep)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    // Tells a blank line, which is dropped, from a line holding only "", which gives a row with
    // one empty field.
    bool any = false; // the current record has begun
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field.append(c);
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field.append(c);
            }
            continue;
        }
        // A quote also opens quoted text in the middle of a field: ab"c;d" reads abc;d.
        if (c == QLatin1Char('"')) {
            quoted = true;
            any = true;
        } else if (c == sep) {
            row << field;
            field.clear();
            any = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            if (any || !field.isEmpty()) {
                // The last field has no separator after it and is added here: "a;;" gives three
                // fields.
                row << field;
                rows << row;
            }
            row.clear();
            field.clear();
            any = false;
        } else {
            field.append(c);
            any = true;
        }
    }
    // The last record may end without a line break.
    if (any || !field.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

QList<QStringList> read(const QByteArray &bytes)
{
    const QString text = decode(bytes);
    return parse(text, separator(text));
}

} // namespace CsvReader
