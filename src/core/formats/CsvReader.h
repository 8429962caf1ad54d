#pragma once
// CSV files as German programs write them (semicolons, quotes, windows-1252).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// CSV files as German programs write them: ";" or "," between fields, fields in double quotes may hold
// separators, doubled quotes and line breaks; UTF-8 with or without byte-order mark, else windows-1252.
namespace CsvReader {
QString decode(const QByteArray &bytes);
// The separator of the first record: ";" unless the first record has more "," outside quotes.
QChar separator(const QString &text);
QList<QStringList> parse(const QString &text, QChar separator);
QList<QStringList> read(const QByteArray &bytes);
} // namespace CsvReader
