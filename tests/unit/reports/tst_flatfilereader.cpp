/*
 * Feeds tab-separated report text to the reader and compares the records, line numbers and
 * warnings that come back with values written out here, then checks the conversions that turn a
 * field's text into numbers, flags and dates. Text enters whole or in pieces and leaves one
 * FlatRecord at a time through a callback, while a second callback gets the line number of a quote
 * that never closes. The data-line entry point also drops header lines, which it knows from the
 * report type, so its tests expect fewer records than those using the plain one. The tests share
 * no state; each table-driven slot takes its rows from the slot of the same name ending in _data.
 */
#include "formats/FlatFileReader.h"
#include "reports/ReportTypes.h"
#include "formats/ReportConversions.h"

#include <QFile>
#include <QTest>

namespace RC = ReportConversions;

class TestFlatFileReader : public QObject
{
    Q_OBJECT

private slots:
    void amazonsMultiLineSampleStaysOneRecord()
    {
        // NERIO_FIXTURES has to be a string literal set by the build: it is joined to the path at
        // compile time inside QStringLiteral, so a variable would not work here.
        QFile f(QStringLiteral(NERIO_FIXTURES "/mws/eolabs-GET_FLAT_FILE_ORDERS_DATA-docs-example-quoted-multiline.tsv"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromLatin1(f.readAll());
        QList<QStringList> data;
        int warnings = 0;
        FlatFileReader::forEachDataLine(
            ReportTypes::header(QStringLiteral("_GET_FLAT_FILE_ORDERS_DATA_")), text, [&](const FlatRecord &r) { data << r.fields.toList(); },
            [&](int) { ++warnings; });
        QCOMPARE(data.size(), 1);
        QCOMPARE(warnings, 0);
        const QStringList &r = data.first();
        // A line break inside the quoted field that was taken for the end of the record would show
        // twice: more than one record above, and fewer than 48 fields here.
        QCOMPARE(r.size(), 48);
        QCOMPARE(r.at(0), QStringLiteral("103-26010-55904"));
        QCOMPARE(r.at(1), QStringLiteral("394929210114"));
        QVERIFY(r.at(8).startsWith(QStringLiteral("The Structure of Aikido: \nVolume 1: Kenjutsu")));
        QCOMPARE(r.at(9), QStringLiteral("1"));
    }

    // A text read in pieces gives the same records, line numbers and warnings as the text in one piece,
    // wherever the pieces and the reader's window end: in a CR LF, in a quoted field over two lines, in a
    // doubled quote, in a line whose quote never closes.
    void piecesReadAsTheWhole_data()
    {
        QTest::addColumn<int>("pieceSize");
        // The sizes count QChar units, not bytes. The five lines below repeat every 106 units, and
        // neither 3 nor 4093 shares a factor with 106, so their cuts fall at each position of the
        // pattern. The text has just over 9,000,000 units: 1 << 20 cuts it into nine pieces, 5 <<
        // 20 into two.
        QTest::newRow("3") << 3;
        QTest::newRow("4093") << 4093;
        QTest::newRow("1 MB") << (1 << 20);
        QTest::newRow("5 MB") << (5 << 20);
    }

    void piecesReadAsTheWhole()
    {
        QFETCH(int, pieceSize);
        QString text;
        // The fifth line ends in a lone CR, the others in CR LF or LF: a CR at the end of a piece
        // is a whole break or half of one, and only the next piece tells. The emoji takes two
        // QChars, so a cut can also part a surrogate pair.
        const QStringList lines{QStringLiteral("order-id\tsku\tname\r\n"),
                                QStringLiteral("302-1\tS1\t\"Grüße\r\naus \"\"Köln\"\"\"\r\n"),
                                QStringLiteral("302-2\tS2\t\"open quote\tnever closed\n"),
                                QStringLiteral("\r\n"),
                                QStringLiteral("302-3\tS3 😀\tŁukasz\r")};
        for (int i = 0; text.size() < 9 * 1000 * 1000; ++i)
            text += lines.at(i % lines.size());
        using Seen = QList<QPair<int, QStringList>>;
        auto read = [](const ReportText &t, Seen &records, QList<int> &warnings) {
            FlatFileReader::forEachRecord(
                t, [&](const FlatRecord &r) { records << qMakePair(r.line, r.fields.toList()); }, [&](int line) { warnings << line; });
        };
        Seen whole, pieces;
        QList<int> wholeWarnings, pieceWarnings;
        read(ReportText(text), whole, wholeWarnings);
        // The text is given as its total length and a function that pushes pieces into a sink. The
        // pieces are views into text, which has to stay alive and unchanged during the read; mid()
        // shortens the last one to what is left.
        read(ReportText(text.size(),
                        [&](const ReportText::Sink &sink) {
                            for (qsizetype at = 0; at < text.size(); at += pieceSize)
                                sink(QStringView(text).mid(at, pieceSize));
                        }),
             pieces, pieceWarnings);
        // Guards the comparison itself: two readings that both stopped early or gave nothing would
        // otherwise pass as equal.
        QVERIFY(whole.size() > 100000);
        QCOMPARE(pieces.size(), whole.size());
        // Compares by hand so that a failure names the first record that differs, with both line
        // numbers and contents; QFAIL leaves the test at that point.
        for (qsizetype i = 0; i < whole.size(); ++i)
            if (pieces.at(i) != whole.at(i))
                QFAIL(qPrintable(QStringLiteral("record %1 differs: line %2 %3 / line %4 %5")
                                     .arg(i)
                                     .arg(pieces.at(i).first)
                                     .arg(pieces.at(i).second.join(QLatin1Char('|')))
                                     .arg(whole.at(i).first)
                                     .arg(whole.at(i).second.join(QLatin1Char('|')))));
        QCOMPARE(pieceWarnings, wholeWarnings);
    }

    void splitsLinesAndFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QStringList>>("expected");
        // A TAB separates fields and does not end them, so the TAB at the end opens a fourth,
        // empty field: three TABs, four fields.
        QTest::newRow("empty fields") << "A\t\tB\t" << QList<QStringList>{{"A", "", "B", ""}};
        QTest::newRow("blanks stay") << " a \t b" << QList<QStringList>{{" a ", " b"}};
        QTest::newRow("doubled quote") << "\"12\"\"3\"\tx" << QList<QStringList>{{"12\"3", "x"}};
        QTest::newRow("CR LF, LF and CR") << "a\r\nb\nc\rd" << QList<QStringList>{{"a"}, {"b"}, {"c"}, {"d"}};
        QTest::newRow("final break adds nothing") << "a\tb\r\n" << QList<QStringList>{{"a", "b"}};
        QTest::newRow("no final break") << "a\tb" << QList<QStringList>{{"a", "b"}};
        QTest::newRow("empty lines skipped") << "a\r\n\r\n\nb\r\r" << QList<QStringList>{{"a"}, {"b"}};
        // The break inside the quotes is kept as it stood, CR LF and not a bare LF. Only the break
        // after the 2 ends the record.
        QTest::newRow("quoted line breaks") << "1\t\"x\r\ny\"\t2\r\n3" << QList<QStringList>{{"1", "x\r\ny", "2"}, {"3"}};
        QTest::newRow("quote inside a field") << "ab\"c\td" << QList<QStringList>{{"ab\"c", "d"}};
        // An opening quote that never closes: that line reads as plain text, the rest is unharmed.
        QTest::newRow("unclosed quote") << "1\t\"offen\t2\r\n3\t4\r\n" << QList<QStringList>{{"1", "\"offen", "2"}, {"3", "4"}};
        // The closing quote need not end the field: both quotes go and what follows is appended,
        // so "abc" and def become abcdef.
        QTest::newRow("text after the closing quote") << "\"abc\"def\tx" << QList<QStringList>{{"abcdef", "x"}};
        // A title that only starts with a quote, an inch mark lines later: every line stays a record.
        QTest::newRow("quote-led title and an inch mark")
            << "order-id\ttitle\tqty\r\n1\t\"Bio\" Kaffee\t2\r\n2\t\"Bio Tee, 20 Beutel\t1\r\n3\tHalter\t5\r\n4\tMonitor 24\"\t1\r\n"
            << QList<QStringList>{{"order-id", "title", "qty"}, {"1", "Bio Kaffee", "2"}, {"2", "\"Bio Tee, 20 Beutel", "1"},
                                  {"3", "Halter", "5"}, {"4", "Monitor 24\"", "1"}};
        // A stray quote in the last field: the TAB on the next line shows it was no quote.
        QTest::newRow("stray quote at the line end") << "1\t\"Zoll\r\n2\tb\"c\"\r\n"
                                                     << QList<QStringList>{{"1", "\"Zoll"}, {"2", "b\"c\""}};
    }
    void splitsLinesAndFields()
    {
        QFETCH(QString, text);
        QFETCH(QList<QStringList>, expected);
        // records() knows no report type and so drops no header; that is why the order-id line
        // counts as a record in the table above.
        QCOMPARE(FlatFileReader::records(text), expected);
    }

    // Many stray quotes: each line reports once, the log gets the first twenty and one line for the rest.
    void warningsAreLimitedPerReport()
    {
        QString text = QStringLiteral("order-id\ttitle\r\n");
        for (int i = 0; i < 25; ++i)
            text += QStringLiteral("%1\t\"offen\t\r\n").arg(i);
        QStringList logged;
        // The limit object counts across the whole read and is called with each line number. The
        // line for the rest needs the final count, so finish() comes after the last record.
        FlatFileReader::WarningLimit warnings([&logged](const QString &l) { logged << l; }, QStringLiteral("R7"));
        int records = 0;
        FlatFileReader::forEachRecord(text, [&records](const FlatRecord &) { ++records; }, [&warnings](int line) { warnings(line); });
        warnings.finish();
        QCOMPARE(records, 26);
        QCOMPARE(logged.size(), 21);
        QCOMPARE(logged.first(), QStringLiteral("Report R7: Anführungszeichen in Zeile 2 nicht geschlossen, Zeile ohne Anführungszeichen gelesen"));
        QCOMPARE(logged.last(), QStringLiteral("Report R7: 5 weitere Zeilen mit nicht geschlossenen Anführungszeichen ohne Anführungszeichen gelesen"));
    }

    void unclosedQuoteIsReported()
    {
        QList<int> lines;
        FlatFileReader::forEachRecord(QStringLiteral("a\r\nb\t\"c\r\nd"), [](const FlatRecord &) {},
                                      [&](int line) { lines << line; });
        QCOMPARE(lines, QList<int>{2});
    }

    void headerLinesAreSkippedWhereverTheyStand_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("firstFields");
        QTest::newRow("listings lite") << "_GET_MERCHANT_LISTINGS_DATA_LITE_"
                                       << "Händler-SKU\tMenge\r\nA\t1\r\nHändler-SKU\tMenge\r\nB\t2" << QStringList{"A", "B"};
        // For this report the name that marks a header stands in the fourth field, index 3. The
        // first field is no help: it is t in this row and item-name in the English one, and both
        // lines have to go.
        QTest::newRow("full listings at 3") << "_GET_MERCHANT_LISTINGS_DATA_"
                                            << "t\td\tn\tHändler-SKU\r\nx\ty\tz\tSKU1" << QStringList{"x"};
        QTest::newRow("flat orders") << "_GET_FLAT_FILE_ORDERS_DATA_" << "order-id\ta\r\n1\tb\r\norder-id\ta\r\n2\tc"
                                     << QStringList{"1", "2"};
        QTest::newRow("fba") << "_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_" << "amazon-order-id\r\n9" << QStringList{"9"};
        // a report in English, as the Reports API may give it
        QTest::newRow("listings liter in English") << "_GET_MERCHANT_LISTINGS_DATA_LITER_" << "seller-sku\tquantity\r\nA\t1"
                                                   << QStringList{"A"};
        QTest::newRow("full listings in English") << "_GET_MERCHANT_LISTINGS_DATA_"
                                                  << "item-name\td\tn\tseller-sku\r\nx\ty\tz\tSKU1" << QStringList{"x"};
    }
    void headerLinesAreSkippedWhereverTheyStand()
    {
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(QStringList, firstFields);
        QStringList got;
        FlatFileReader::forEachDataLine(ReportTypes::header(type), text, [&](const FlatRecord &r) { got << r.fields.first(); });
        QCOMPARE(got, firstFields);
    }

    void missingFieldIsAnError()
    {
        FlatRecord r;
        r.fields = {QStringLiteral("a")};
        QCOMPARE(r.field(0), QStringLiteral("a"));
        // A field the line does not have throws instead of reading as empty, so a short line
        // cannot pass for one with an empty value.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, r.field(1));
    }

    void numberConversions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("money");   // invalid QVariant: error; null double: NULL
        QTest::addColumn<double>("moneyLenient");
        QTest::addColumn<QVariant>("number");
        QTest::addColumn<double>("numberLenient");
        const QVariant error;
        // A QVariant built from a type alone is valid but null, which sets "no value" apart from
        // the invalid one that stands for an error.
        const QVariant null = QVariant(QMetaType::fromType<double>());
        QTest::newRow("12,50") << "12,50" << QVariant(12.5) << 12.5 << QVariant(12.5) << 12.5;
        // The row where the two conversions part: money() takes a decimal point as well as a
        // comma, number() only the comma, and numberLenient() turns that error into 0.
        QTest::newRow("12.50") << "12.50" << QVariant(12.5) << 12.5 << error << 0.0;
        QTest::newRow("empty") << "" << null << 0.0 << null << 0.0;
        QTest::newRow("abc") << "abc" << error << 0.0 << error << 0.0;
        QTest::newRow("negative") << "-2,11" << QVariant(-2.11) << -2.11 << QVariant(-2.11) << -2.11;
        QTest::newRow("thousands") << "1.234,50" << error << 0.0 << error << 0.0;
    }
    void numberConversions()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, money);
        QFETCH(double, moneyLenient);
        QFETCH(QVariant, number);
        QFETCH(double, numberLenient);
        // Takes the conversion as a callable so that an exception arises inside the macro that
        // expects it. isValid() is asked first because an invalid QVariant is null too. A failed
        // check leaves only this lambda, so the checks after it still run and report.
        auto check = [](const QVariant &expected, auto convert) {
            if (!expected.isValid()) {
                QVERIFY_THROWS_EXCEPTION(RC::ConversionError, convert());
            } else if (expected.isNull()) {
                QVERIFY(!convert().has_value());
            } else {
                QCOMPARE(*convert(), expected.toDouble());
            }
        };
        check(money, [&] { return RC::money(text); });
        check(number, [&] { return RC::number(text); });
        // The lenient forms neither throw nor return an empty optional: error and empty text both
        // give 0.0, so a caller cannot tell them from a real zero.
        QCOMPARE(RC::moneyLenient(text), moneyLenient);
        QCOMPARE(RC::numberLenient(text), numberLenient);
    }

    void flagsAndDates()
    {
        QCOMPARE(RC::flag(QStringLiteral("TRUE")), std::optional<bool>(true));
        QCOMPARE(RC::flag(QStringLiteral("false")), std::optional<bool>(false));
        // An unknown word gives no value and does not throw, unlike an unreadable date below.
        QVERIFY(!RC::flag(QStringLiteral("ja")).has_value());
        // The offset is dropped, not applied: 10:20:30-07:00 stays 10:20:30 and is not moved to
        // 17:20:30 UTC. The zone name MEZ in the next line is passed over in the same way.
        QCOMPARE(RC::date(QStringLiteral("2024-05-05T10:20:30-07:00")), QDateTime(QDate(2024, 5, 5), QTime(10, 20, 30)));
        QCOMPARE(RC::germanDate(QStringLiteral("15.01.2024 10:21:00 MEZ")), QDateTime(QDate(2024, 1, 15), QTime(10, 21)));
        QVERIFY_THROWS_EXCEPTION(RC::ConversionError, RC::date(QStringLiteral("gestern")));
    }
};

QTEST_GUILESS_MAIN(TestFlatFileReader)
#include "tst_flatfilereader.moc"
