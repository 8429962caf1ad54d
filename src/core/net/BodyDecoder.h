#pragma once
// An answer's bytes into text by its charset, piece by piece.

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

// Turns an answer's bytes into text by its charset, piece by piece (a character split between two pieces
// comes out whole). windows-1252 and Latin-1 as the EU flat files mean them: Latin-1 with the printable
// characters of 0x80-0x9F (the euro sign among them).
class BodyDecoder
{
public:
    // charset as a Content-Type names it ("utf-8", "windows-1252", ...); an unknown one reads as UTF-8.
    explicit BodyDecoder(const QString &charset);
    QString operator()(QByteArrayView bytes);
    // A UTF-8 reading met bytes that are not UTF-8.
    bool hasError() const { return !m_cp1252 && m_decoder.hasError(); }

    // The charset a Content-Type names, lower case; empty when none.
    static QString charsetOf(const QString &contentType);
    // A whole answer's text: by the charset the Content-Type names; without one UTF-8 when the bytes are valid
    // UTF-8, else windows-1252 (what EU flat files are).
    static QString decode(const QByteArray &body, const QString &contentType);

private:
    bool m_cp1252 = false;
    QStringDecoder m_decoder;
};
