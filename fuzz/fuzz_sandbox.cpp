// Fuzz target: the MWS sandbox's handling of a request: "METHOD PATH?QUERY\n" + "name: value" header lines,
// an empty line, then the body. Every request is answered; nothing crashes or hangs the simulator.
#include "MwsSandbox.h"
#include "SandboxScenario.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {
MwsSandbox &sandbox()
{
    static int argc = 1;
    static char name[] = "fuzz_sandbox";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir received;
    static std::unique_ptr<MwsSandbox> s = std::make_unique<MwsSandbox>(
        SandboxScenario::load(QStringLiteral(NERIO_SOURCE_DIR "/tools/mws-sandbox/scenarios/demo")), received.path());
    return *s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    MwsSandbox::Request r;
    const qsizetype headEnd = input.indexOf("\n\n");
    const QByteArray head = headEnd < 0 ? input : input.left(headEnd);
    r.body = headEnd < 0 ? QByteArray() : input.mid(headEnd + 2);
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray first = lines.value(0);
    const qsizetype space = first.indexOf(' ');
    r.method = space < 0 ? QByteArray("POST") : first.left(space);
    const QByteArray target = space < 0 ? first : first.mid(space + 1);
    const qsizetype question = target.indexOf('?');
    r.path = question < 0 ? target : target.left(question);
    r.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            r.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // The control endpoint would change the simulator's state for every later input: only MWS and service paths.
    if (r.path.startsWith("/_control"))
        return 0;
    const MwsSandbox::Reply reply = sandbox().handle(r);
    (void)reply.body.size();
    return 0;
}
