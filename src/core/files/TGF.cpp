/*
 * Encrypts a plain file into a copy in the same folder and restores the plain file from that copy.
 * Both directions take the plain path and derive the copy's path with encryptedName, so they
 * always agree on it. An invalid key leaves m_key empty, and requireKey then makes both directions
 * throw before they touch a file.
 */
#include "files/TGF.h"

#include "shell/LogBook.h"
#include "shell/SafeFile.h"
#include "storage/Aes128Cbc.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

bool TGF::isValidKey(const QString &key)
{
    // Printable ASCII becomes one Latin-1 byte per character, so 16 characters give exactly the 16
    // bytes of an AES-128 key.
    if (key.size() != 16)
        return false;
    for (const QChar c : key)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

TGF::TGF(const QString &key, LogBook *log) : m_log(log)
{
    if (isValidKey(key))
        m_key = key.toLatin1();
    else if (m_log)
        m_log->writelogentry(QStringLiteral("Dateischlüssel ungültig: [Files] EncryptionKey braucht 16 druckbare "
                                            "ASCII-Zeichen, Dateien werden nicht verschlüsselt"));
}

void TGF::requireKey() const
{
    if (m_key.size() != 16)
        throw std::runtime_error("Dateischlüssel ungültig ([Files] EncryptionKey braucht 16 druckbare ASCII-Zeichen)");
}

QString TGF::encryptedName(const QString &plainPath)
{
    const QFileInfo info(plainPath);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // "in/a.b.txt": the name is "a.b.txt" with its last dot at 3, so the base becomes "a.b_txt"
    // and the result "in/a.b_txt.enc".
    const QString base = dot >= 0 ? name.left(dot) + QLatin1Char('_') + name.mid(dot + 1) : name;
    // Cut from the given text, so a relative path stays relative.
    const QString folder = plainPath.left(plainPath.size() - name.size());
    return folder + base + QStringLiteral(".enc");
}

QString TGF::dateiverschluesseln(const QString &oldfilename)
{
    requireKey();
    QFile plain(oldfilename);
    if (!plain.open(QIODevice::ReadOnly))
        throw std::runtime_error("Datei nicht gefunden: " + oldfilename.toStdString());
    const QString copy = encryptedName(oldfilename);
    // The plain file is deleted only once its copy is complete: a failed copy keeps the answer.
    SafeFile out(copy);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error("Datei kann nicht geschrieben werden: " + copy.toStdString());
    Aes128Cbc::encryptStream(m_key, plain, out, Aes128Cbc::randomBytes(16));
    if (!out.commit())
        throw std::runtime_error("Datei kann nicht geschrieben werden: " + copy.toStdString() + " ("
                                 + out.errorString().toStdString() + ")");
    // Closed before the removal: Windows does not delete a file that is still open here.
    plain.close();
    QFile::remove(oldfilename);
    return copy;
}

void TGF::dateientschluesseln(const QString &oldfilename)
{
    requireKey();
    const QString copy = encryptedName(oldfilename);
    QFile in(copy);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error("Datei nicht gefunden: " + copy.toStdString());
    SafeFile out(oldfilename);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error("Datei kann nicht geschrieben werden: " + oldfilename.toStdString());
    bool written = false;
    try {
        // The commit runs only after a successful decryption. A false result, a failed commit and
        // a std::exception all lead to the same cleanup below.
        written = Aes128Cbc::decryptStream(m_key, in, out) && out.commit();
    } catch (const std::exception &) {
        written = false;
    }
    if (!written) {
        out.cancel();
        QFile::remove(oldfilename); // never leave an older plain file to be read as this one
    }
    if (m_log) {
        m_log->writelogentry(copy);
        m_log->writelogentry(oldfilename);
    }
}
