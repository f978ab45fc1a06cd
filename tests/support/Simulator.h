#pragma once

// The print-service simulator (tolvo-printsim) for GoogleTest.
//
//   Simulator sim;                                  // nothing runs yet
//   ASSERT_TRUE(sim.start()) << sim.error().toStdString();
//   // point the code under test at sim.apiUrl() (print and WeChat-side
//   // bases), sim.wssUrl() and trust sim.caFile()
//   sim.setAnswer("/Index/Api/check_version", {{"status", 500}, {"body", "oops"}});
//   sim.bind(qrText);                               // plays the phone
//   auto upload = sim.waitForRecord([](const QJsonObject& l) {
//       return l["path"] == "/Upload/index"; });
//   // the destructor stops the program
//
// Link tolvo_test_simulator; include "support/Simulator.h". Needs a
// QCoreApplication (or a GUI one) in the test's main(). Each call spins a
// local event loop until the simulator answers, so code under test in the
// same process keeps running meanwhile; nothing sleeps. The control API and
// the record's line format are documented in tools/simulator/ControlApi.h,
// tools/simulator/SocketCommands.h and tools/simulator/Recorder.h.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QProcess;

class Simulator final {
public:
    struct Options {
        int pingMs = 0;         // periodic {"type":"ping"}; 0: only when asked
        QString certDir;        // a folder made by make-ca.sh; empty: sharedCertDir()
        QStringList arguments;  // further command-line options of tolvo-printsim
    };
    struct Reply {
        int status = 0;         // HTTP status; 0 when the call itself failed
        QJsonObject json;
        QString error;          // transport error text, empty when none
        bool ok() const { return status >= 200 && status < 300; }
    };

    Simulator();
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts the program on ports the OS picks and waits for its ready line
    // (at most 20 s). False with error() set when it did not come up.
    bool start();
    // Terminates the program and waits for it. Also done by the destructor.
    void stop();
    QString error() const { return m_error; }

    QString apiUrl() const;     // "https://127.0.0.1:<api>": print API, WeChat-side API, control
    QString wssUrl() const;     // "wss://127.0.0.1:<wss>"
    QString filesUrl() const;   // "https://127.0.0.1:<files>"
    QString uploadUrl() const;  // filesUrl() + "/Upload/index"
    QString caFile() const;     // the CA that signed the server's certificate (PEM)
    QString uploadDir() const;  // where uploaded files are saved
    QString recordFile() const; // the JSON-lines record
    qint64 processId() const;

    // Runs make-ca.sh into dir. For a second, untrusted CA in a test.
    static bool makeCertificates(const QString& dir, QString* error);
    // One CA for the whole test process, made on first use.
    static QString sharedCertDir();

    // Control calls: path is "/_control/..." (with a query for get()).
    Reply post(const QString& path, const QJsonObject& body = {});
    Reply get(const QString& path);

    // Shorthands for the control endpoint.
    bool setAnswer(const QString& apiPath, const QJsonObject& answer);
    bool resetAnswers();
    // qrOrDeviceId: the QR text (id between "?id=" and "&type=bind") or the
    // bare device id. uploadInfo members override the defaults; extra goes
    // into the request as is ("bind", "waitMs", "uploadInfo": false).
    Reply bind(const QString& qrOrDeviceId, const QJsonObject& uploadInfo = {}, const QJsonObject& extra = {});
    Reply socket(const QJsonObject& command);
    QJsonArray devices();

    // Every record line so far, oldest first.
    QList<QJsonObject> record();
    // The first line after seq `after` that match accepts, waiting for new
    // lines up to timeoutMs; nullopt when none came. Pass a found line's
    // "seq" as `after` to wait for the next one.
    std::optional<QJsonObject> waitForRecord(const std::function<bool(const QJsonObject&)>& match,
        int timeoutMs = 10000, qint64 after = 0);

private:
    Reply call(const QByteArray& verb, const QString& path, const QJsonObject& body, int timeoutMs);

    Options m_options;
    QString m_certDir;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QNetworkAccessManager> m_network;
    int m_apiPort = 0;
    int m_filesPort = 0;
    int m_wssPort = 0;
    QString m_error;
};
