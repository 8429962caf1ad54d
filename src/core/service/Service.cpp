/*
 * Talks to the configured service host over https: it refreshes support files in the program
 * folder, reads the address shown on a status page and looks for a newer program version. Each
 * request takes its base from host(), passes serviceUrl, is sent with limits from transport() and
 * is judged by failureOf, where an empty text means success. Failures don't throw here; they are
 * logged and come back as false or an empty optional. The update path goes on to parseDescription,
 * which validates the answer before compareVersions sets it against the running version.
 */
#include "service/Service.h"

#include "formats/CsvReader.h"
#include "shell/Diagnostics.h"
#include "shell/LogBook.h"
#include "shell/ProgramIni.h"
#include "shell/SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {
// These paths begin with a slash and are appended to a host that host() has stripped of trailing
// ones.
const QByteArray kFilesPath = "/secure/NerioMarkt/";
const QByteArray kDescriptionPath = "/secure/NerioMarkt.INF";
const QByteArray kAddressPath = "/myip.php";

// Only an answer that says "no connection" skips the update check; a platform that cannot tell lets it run.
bool systemReportsOnline()
{
    // There is no instance until a backend has been loaded, so loading is tried only while it is
    // missing. Unknown, local and site reachability all count as online.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return true;
    const QNetworkInformation *info = QNetworkInformation::instance();
    return !info || info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

// A transport error takes precedence over the status. Any status but 200 is a failure, so a 204 or
// an unfollowed redirect gives "HTTP 204" or the like instead of an empty body being used.
QString failureOf(const HttpTransport::Response &r)
{
    if (!r.error.isEmpty())
        return r.error;
    if (r.status != 200)
        return QStringLiteral("HTTP %1").arg(r.status);
    return {};
}
} // namespace

// The date is the day before which a local copy counts as outdated. An invalid date stands for the
// build day, which Berichtsvorlagencheck fills in.
const QList<Service::SupportFile> &Service::supportFiles()
{
    // The two TLS libraries of old are not fetched: TLS comes from the system, and a library in the
    // program folder would only be code waiting to be loaded.
    static const QList<SupportFile> files{
        {"changelog.txt", QDate()},
        {"NerioMarktDecoder.exe", QDate(2020, 9, 30)},
    };
    return files;
}

Service::Service(LogBook &log, ProgramIni &ini) : m_log(log), m_ini(ini), m_online(systemReportsOnline) {}

QString Service::host() const
{
    QString h = m_ini.text(ProgramIni::ServiceHost).trimmed();
    while (h.endsWith(QLatin1Char('/')))
        h.chop(1);
    return h;
}

// Built anew for every request, so the certificate file is asked of the settings each time.
// maxBytes is set by the caller according to the answer expected: 256 KB for pages, 64 MB for
// files.
HttpTransport Service::transport(qint64 maxBytes) const
{
    HttpTransport t; // 5 s to connect, 20 s to read: a silent host must not hold the start-up
    t.connectTimeoutMs = m_connectMs;
    t.readTimeoutMs = m_readMs;
    t.maxBodyBytes = maxBytes;
    t.caCertificatesFile = m_ini.text(ProgramIni::ServiceCaCertificates).trimmed();
    t.systemProxy = true;
    return t;
}

namespace {
// The service host must be an https address; anything else fails every request.
std::optional<QByteArray> serviceUrl(const QString &host, const QByteArray &path, QString *error)
{
    // Strict mode rejects a malformed address instead of repairing it, and an empty setting fails
    // here too. The path is appended as it is, so callers must pass it already percent-encoded.
    // The error text is set only on failure.
    const QUrl base(host, QUrl::StrictMode);
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty()) {
        *error = QStringLiteral("Service-Adresse ist keine https-Adresse");
        return std::nullopt;
    }
    return base.toEncoded() + path;
}
} // namespace

// The results are ignored on purpose of the loop's independence: a file that cannot be fetched
// does not keep the next one from being tried.
void Service::Berichtsvorlagencheck(const QString &programFolder, const QDate &buildDay)
{
    for (const SupportFile &f : supportFiles()) {
        const QDate day = f.outdatedBefore.isValid() ? f.outdatedBefore : buildDay;
        Berichtsvorlagendownload(programFolder, QString::fromLatin1(f.name), QDateTime(day, QTime(0, 0)));
    }
}

// Returns true when the local copy is recent enough or a new one was written, false on any
// failure. An existing file is replaced only through SafeFile, after the whole answer has arrived.
bool Service::Berichtsvorlagendownload(const QString &zielpfad, const QString &eintragname, const QDateTime &eintragdatum)
{
    // The name is the table's own; a path in it is refused all the same.
    if (eintragname.isEmpty() || eintragname.contains(QLatin1Char('/')) || eintragname.contains(QLatin1Char('\\'))
        || eintragname.contains(QLatin1String(".."))) {
        m_log.writelogentry(QStringLiteral("Download fehlgeschlagen: ") + eintragname);
        return false;
    }
    QString folder = zielpfad;
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    const QString target = folder + eintragname;
    const QFileInfo local(target);
    if (local.exists()) {
        const QDateTime modified = local.lastModified();
        // A copy modified at or after midnight of the cut-off day is kept. A fresh download
        // carries the current time, so the next check finds it recent and makes no request.
        if (QDateTime(modified.date(), modified.time()) >= eintragdatum)
            return true;
    }

    QString why;
    // On a bad address the reason is already in why, so this case skips the request and ends in
    // the same failure branch as a failed download or write.
    const std::optional<QByteArray> url = serviceUrl(host(), kFilesPath + QUrl::toPercentEncoding(eintragname), &why);
    if (url) {
        const HttpTransport::Response r = transport(64LL * 1024 * 1024).get(*url, {});
        why = failureOf(r);
        if (why.isEmpty()) {
            // Written under the table's name only, whatever the answer calls it; complete or not at all.
            SafeFile out(target);
            // The order matters: commit is reached only if the file opened and every byte was
            // written. A short write or an error result differs from the body size and stops it.
            if (!out.open(QIODevice::WriteOnly) || out.write(r.body) != r.body.size() || !out.commit())
                why = QStringLiteral("Datei nicht geschrieben: ") + out.errorString();
        }
    }
    if (!why.isEmpty()) {
        // The reason goes to the diagnostics only; the log book gets just the file name.
        qCWarning(lcService) << "support file" << eintragname << why;
        m_log.writelogentry(QStringLiteral("Download fehlgeschlagen: ") + eintragname);
        return false;
    }
    return true;
}

// Finds "IP", then the next "ADR" after it, and returns the trimmed text up to the next closing
// tag. The search is case-sensitive, and everything after "ADR" counts: "IP-ADR: abc" gives ":
// abc". Empty if one of the three marks is missing.
QString Service::addressFromPage(const QString &page)
{
    const qsizetype ip = page.indexOf(QLatin1String("IP"));
    if (ip < 0)
        return {};
    const qsizetype adr = page.indexOf(QLatin1String("ADR"), ip + 2);
    if (adr < 0)
        return {};
    const qsizetype start = adr + 3;
    const qsizetype end = page.indexOf(QLatin1String("</"), start);
    if (end < 0)
        return {};
    return page.mid(start, end - start).trimmed();
}

// Despite its name it yields the address text for display. Failures are reported to the
// diagnostics only, not to the log book.
std::optional<QString> Service::checkinternetconnection()
{
    QString why;
    const std::optional<QByteArray> url = serviceUrl(host(), kAddressPath, &why);
    if (!url) {
        qCWarning(lcService) << "address check:" << why;
        return std::nullopt;
    }
    const HttpTransport::Response r = transport(256 * 1024).get(*url, {{"User-Agent", "WebData"}});
    why = failureOf(r);
    if (!why.isEmpty()) {
        qCWarning(lcService) << "address check:" << why;
        return std::nullopt;
    }
    // One status-bar line: no line breaks or control characters from the page.
    QString text = addressFromPage(CsvReader::decode(r.body));
    // A run of control characters becomes one space, so two words split by a line break stay
    // apart. If nothing but blanks remains, the caller gets no value, as for a failed request.
    text.replace(QRegularExpression(QStringLiteral("[\\x00-\\x1F\\x7F]+")), QStringLiteral(" "));
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Accepts "7" and "1.20.3", but not "1.", "1..2" or "v1". Nine digits per part keep each number
// well inside the 64-bit conversion in compareVersions.
bool Service::isVersion(const QString &v)
{
    static const QRegularExpression re(QStringLiteral("^\\d{1,9}(\\.\\d{1,9})*$"));
    return re.match(v).hasMatch();
}

// Returns -1, 0 or 1. Parts are compared as numbers, so 1.10 is above 1.9, and missing parts count
// as 0, so 1.2 equals 1.2.0. A part that is not a number also counts as 0, which can concern the
// running version, as only the published one goes through isVersion.
int Service::compareVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('.')), pb = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < qMax(pa.size(), pb.size()); ++i) {
        const qint64 x = i < pa.size() ? pa.at(i).toLongLong() : 0;
        const qint64 y = i < pb.size() ? pb.at(i).toLongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// Returns a result only if every check passes; otherwise reason names the first failed one.
// Version and download are required, date and time may be absent but must be valid when given, and
// the news text is taken unchecked.
std::optional<Service::UpdateInfo> Service::parseDescription(const QByteArray &bytes, QString *reason)
{
    // Stateless makes a character cut off at the end of the data an error. hasError is meaningful
    // only after the decoding, which the assignment to text carries out.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        *reason = QStringLiteral("kein UTF-8");
        return std::nullopt;
    }
    // A byte order mark left in place would hide a section header on the first line, since that
    // line would no longer start with a bracket.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Read by hand: values stay as written (a comma or a quote is text, no escapes).
    QMap<QString, QString> values;
    bool inUpdate = false;
    bool sectionSeen = false;
    for (QString line : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // The name is matched without regard to case or inner blanks. Any other section header
            // ends the reading of values, and a second Update section resumes it.
            inUpdate = line.mid(1, line.size() - 2).trimmed().compare(QLatin1String("Update"), Qt::CaseInsensitive) == 0;
            sectionSeen = sectionSeen || inUpdate;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Drops lines outside the section, lines without an equals sign and lines with nothing
        // before it.
        if (!inUpdate || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        // The first value of a key wins: after "Version=2", a later "version=3" is ignored. Only
        // the first equals sign splits the line, so a download address may contain more of them.
        if (!values.contains(key))
            values.insert(key, line.mid(eq + 1).trimmed());
    }
    if (!sectionSeen) {
        *reason = QStringLiteral("Abschnitt [Update] fehlt");
        return std::nullopt;
    }
    UpdateInfo info;
    info.version = values.value(QStringLiteral("version"));
    info.download = values.value(QStringLiteral("download"));
    info.datum = values.value(QStringLiteral("datum"));
    info.zeit = values.value(QStringLiteral("zeit"));
    info.neues = values.value(QStringLiteral("neues"));
    if (!isVersion(info.version)) {
        *reason = info.version.isEmpty() ? QStringLiteral("Version fehlt")
                                         : QStringLiteral("Version ungültig: ") + LogBook::escaped(info.version);
        return std::nullopt;
    }
    const QUrl download(info.download, QUrl::StrictMode);
    if (!download.isValid() || download.scheme() != QLatin1String("https") || download.host().isEmpty()) {
        *reason = QStringLiteral("Download ist keine https-Adresse: ") + LogBook::escaped(info.download);
        return std::nullopt;
    }
    // Checks the calendar as well as the form: 31/02 is refused in every year. The time check
    // below likewise refuses 24:00.
    if (!info.datum.isEmpty() && !QDate::fromString(info.datum, QStringLiteral("dd/MM/yyyy")).isValid()) {
        *reason = QStringLiteral("Datum ungültig: ") + LogBook::escaped(info.datum);
        return std::nullopt;
    }
    if (!info.zeit.isEmpty() && !QTime::fromString(info.zeit, QStringLiteral("hh:mm")).isValid()) {
        *reason = QStringLiteral("Zeit ungültig: ") + LogBook::escaped(info.zeit);
        return std::nullopt;
    }
    return info;
}

// Returns a value only for a strictly newer version. Being offline ends it without a log entry,
// while an unreadable description is logged with its reason.
std::optional<Service::UpdateInfo> Service::updateCheck(const QString &runningVersion)
{
    if (!m_online())
        return std::nullopt;
    m_log.writelogentry(QStringLiteral("Prüfe auf Programmupdate"));
    QString why;
    std::optional<UpdateInfo> info;
    if (const std::optional<QByteArray> url = serviceUrl(host(), kDescriptionPath, &why)) {
        const HttpTransport::Response r = transport(256 * 1024).get(*url, {{"User-Agent", "TWebUpdate"}});
        why = failureOf(r);
        if (why.isEmpty())
            info = parseDescription(r.body, &why);
    }
    if (!info) {
        m_log.writelogentry(QStringLiteral("Updatebeschreibung nicht lesbar: ") + why);
        return std::nullopt;
    }
    // An equal or older published version is no update: 1.2 offered to a running 1.2.0 compares as
    // 0 and stops here.
    if (compareVersions(info->version, runningVersion) <= 0)
        return std::nullopt;
    info->current = runningVersion;
    m_log.writelogentry(QStringLiteral("newversioninfo:") + info->version);
    m_log.writelogentry(QStringLiteral("curversioninfo:") + runningVersion);
    m_log.writelogentry(QStringLiteral("Neue Version vorhanden. Download: ") + info->download);
    return info;
}

QUrl Service::helpAddress() const
{
    QString h = m_ini.text(ProgramIni::HelpHost).trimmed();
    while (h.endsWith(QLatin1Char('/')))
        h.chop(1);
    return QUrl(h + QStringLiteral("/neriomarkt.htm"));
}

// A negative maxBytes reads the whole file. error is set only when opening fails, so an empty
// result with error untouched means an empty file.
QString Service::readText(const QString &file, QString *error, qint64 maxBytes)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return {};
    }
    if (maxBytes < 0 || f.size() <= maxBytes)
        return CsvReader::decode(f.readAll());
    // The first part, ended at its last line end (no character cut in two), and a note.
    QByteArray head = f.read(maxBytes);
    const qsizetype lineEnd = head.lastIndexOf('\n');
    // Without a line end in the first part, the cut stays at maxBytes exactly.
    if (lineEnd > 0)
        head.truncate(lineEnd + 1);
    // Adding half a megabyte before the shift rounds to the nearest one: 1,600,000 bytes are shown
    // as 2 MB, 1,400,000 as 1 MB.
    return CsvReader::decode(head)
           + QStringLiteral("\n[Die Datei ist %1 MB groß: gezeigt ist nur ihr Anfang.]\n").arg((f.size() + (1 << 19)) >> 20);
}
