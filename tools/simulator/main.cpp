// tolvo-printsim: the print service on loopback, for tests and demos.
//
//   tolvo-printsim --cert server.pem --key server.key [--api-port N]
//       [--files-port N] [--ws-port N] [--upload-dir DIR] [--record FILE]
//       [--ready-file FILE] [--ping-ms N] [--user-id TEXT] [--token TEXT]
//       [--server-id TEXT] [--no-save] [--no-sha1]
//
// Once all three servers listen it prints one line, to standard output and to
// the ready file when one is given:
//   tolvo-printsim ready api=<port> files=<port> wss=<port>
// A harness waits for that line. Exit status 2 on a bad command line or
// unusable certificate, 3 when a port cannot be had.
#include "Answers.h"
#include "ApiServer.h"
#include "FileServer.h"
#include "Recorder.h"
#include "WsService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSocketNotifier>
#include <QSslKey>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes to end 1 and the event loop watches end 0. Global because a signal handler is
// given nothing but the signal number.
int g_stopPipe[2] = {-1, -1};

// A signal can interrupt the program anywhere, even inside malloc, so the handler may only use
// async-signal-safe calls. write is one; QCoreApplication::quit is not, so it is left to the
// notifier.
void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the scratch upload folder is
// removed and the record file closed as on a normal exit.
void quitOnStopSignals(QCoreApplication& app)
{
    // Without the socket pair no handler is installed, and the signals keep their default effect
    // of ending the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_stopPipe) != 0)
        return;
    // Being a child of the application, the notifier lives as long as the event loop it has to
    // stop.
    auto* notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    // The handlers are installed last, when the socket pair and the notifier are ready for the
    // first signal.
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal resume where they can instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Hands the code back so that main can return it; its locals are then destroyed in the normal way,
// which exit() would skip.
int fail(int code, const QString& why)
{
    std::fprintf(stderr, "tolvo-printsim: %s\n", qPrintable(why));
    return code;
}

std::optional<QSslConfiguration> serverTls(const QString& certPath, const QString& keyPath, QString* error)
{
    // The certificates keep the order of the file, and the chain is sent in that order, so the
    // server's own certificate has to come first, before any intermediates.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certPath, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in ") + certPath;
        return std::nullopt;
    }
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = keyPath + QStringLiteral(": ") + keyFile.errorString();
        return std::nullopt;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    // QSslKey must be told the algorithm and is null when the PEM data does not fit it, so EC is
    // tried first and then RSA. An RSA key fails the first round and is accepted in the second.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("no EC or RSA private key in ") + keyPath;
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    // Clients that offer nothing newer than TLS 1.1 fail the handshake.
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}

} // namespace

int main(int argc, char** argv)
{
    // A harness that stopped reading our standard output must not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvo-printsim"));
    // Needs the application object, as the notifier is its child and registers with its event
    // loop. Signals that come during the setup below wait in the socket pair until exec runs.
    quitOnStopSignals(app);

    QCommandLineParser cl;
    cl.setApplicationDescription(QStringLiteral("Plays the print service on 127.0.0.1 over TLS."));
    cl.addHelpOption();
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("Server certificate chain (PEM)."), QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Server private key (PEM, EC or RSA)."), QStringLiteral("file"));
    const QCommandLineOption apiPort(QStringLiteral("api-port"), QStringLiteral("Port of the API and control endpoint (0: any)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption filesPort(QStringLiteral("files-port"), QStringLiteral("Port of the file server (0: any)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption wsPort(QStringLiteral("ws-port"), QStringLiteral("Port of the WebSocket service (0: any)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption uploadDir(QStringLiteral("upload-dir"), QStringLiteral("Where uploaded files go (default: a temporary folder)."), QStringLiteral("dir"));
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("JSON-lines record of all traffic."), QStringLiteral("file"));
    const QCommandLineOption readyFile(QStringLiteral("ready-file"), QStringLiteral("Also write the ready line here."), QStringLiteral("file"));
    const QCommandLineOption pingMs(QStringLiteral("ping-ms"), QStringLiteral("Ping interval per client (0: none)."), QStringLiteral("ms"), QStringLiteral("10000"));
    const QCommandLineOption userId(QStringLiteral("user-id"), QStringLiteral("user_id of the bound user."), QStringLiteral("text"), QStringLiteral("10001"));
    const QCommandLineOption token(QStringLiteral("token"), QStringLiteral("Token sent in uploadInfo."), QStringLiteral("text"), QStringLiteral("sim-token-0001"));
    const QCommandLineOption serverId(QStringLiteral("server-id"), QStringLiteral("File server id."), QStringLiteral("text"), QStringLiteral("1"));
    const QCommandLineOption noSave(QStringLiteral("no-save"), QStringLiteral("Count file parts without writing them to disk."));
    const QCommandLineOption noSha1(QStringLiteral("no-sha1"), QStringLiteral("Do not hash file parts."));
    cl.addOptions({cert, key, apiPort, filesPort, wsPort, uploadDir, record, readyFile, pingMs, userId, token, serverId,
        noSave, noSha1});
    // For --help or an unknown option this prints its text and ends the program itself, so the
    // code below sees only options that parsed.
    cl.process(app);

    if (!cl.isSet(cert) || !cl.isSet(key))
        return fail(2, QStringLiteral("--cert and --key are required"));
    QString error;
    const std::optional<QSslConfiguration> tls = serverTls(cl.value(cert), cl.value(key), &error);
    if (!tls)
        return fail(2, error);

    // Created even when --upload-dir is given. It is declared before the servers, so the folder is
    // removed only after they are gone.
    QTemporaryDir scratch;
    // Made absolute, so a relative --upload-dir is resolved once against the folder the program
    // was started in.
    const QString uploads = QDir(cl.isSet(uploadDir) ? cl.value(uploadDir) : scratch.path()).absolutePath();
    if (!QDir().mkpath(uploads))
        return fail(2, QStringLiteral("cannot create ") + uploads);

    // The servers keep references to the recorder and the answers, so both are declared first and,
    // as locals die in reverse order, destroyed last.
    Recorder recorder(cl.value(record));
    if (!recorder.isOpen())
        return fail(2, cl.value(record) + QStringLiteral(": ") + recorder.errorString());
    Answers answers;
    WsService ws(*tls, recorder, cl.value(pingMs).toInt());
    // The command line switches things off while the settings switch them on, hence the negations:
    // without --no-save and --no-sha1 both are true, and files are written and hashed.
    FileServer files(*tls, uploads, {!cl.isSet(noSave), !cl.isSet(noSha1)}, recorder, answers);
    // Comes after ws and files because it is given both to work with.
    ApiServer api(*tls, recorder, answers, ws, files,
        {cl.value(userId), cl.value(token), cl.value(serverId)});

    if (!ws.listen(quint16(cl.value(wsPort).toUInt())))
        return fail(3, QStringLiteral("WebSocket port: ") + ws.errorString());
    if (!files.listen(quint16(cl.value(filesPort).toUInt())))
        return fail(3, QStringLiteral("file server port: ") + files.errorString());
    if (!api.listen(quint16(cl.value(apiPort).toUInt())))
        return fail(3, QStringLiteral("API port: cannot listen"));

    // The ports are asked for only now, as a requested 0 is replaced by a real port when the
    // server starts listening; the line shows the real one.
    const QByteArray ready = QStringLiteral("tolvo-printsim ready api=%1 files=%2 wss=%3\n")
                                 .arg(api.port()).arg(files.port()).arg(ws.port()).toUtf8();
    // The file is written and, at the end of this block, closed before the line goes to standard
    // output. A harness that has read the line can therefore open the file and find it complete.
    if (cl.isSet(readyFile)) {
        QFile out(cl.value(readyFile));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(ready) != ready.size())
            return fail(2, cl.value(readyFile) + QStringLiteral(": ") + out.errorString());
    }
    std::fwrite(ready.constData(), 1, size_t(ready.size()), stdout);
    // Standard output into a pipe is buffered in blocks; without the flush the line would stay in
    // the buffer while exec runs, and the harness would keep waiting.
    std::fflush(stdout);
    // Connections made since the ports opened are served from here on. When a stop signal ends the
    // loop, main returns and the servers, the record and the scratch folder are cleaned up in that
    // order.
    return app.exec();
}
