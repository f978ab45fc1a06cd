#include "NetTest.h"

#include "base/Log.h"
#include "http/NetworkSetup.h"
#include "support/Simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
QTemporaryDir* logDir = nullptr;
}

QString NetTest::logText()
{
    Log::flush();
    QString text;
    const QDir dir(logDir->path());
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);

    QTemporaryDir logs;
    logDir = &logs;
    Log::Options options;
    options.logsDir = logs.path();
    options.processName = QStringLiteral("nettest");
    options.systemLog = false;
    Log::setUp(options);

    const QString ca = Simulator::sharedCertDir() + QStringLiteral("/ca.pem");
    if (!NetworkSetup::apply(ca)) {
        fprintf(stderr, "cannot trust the test CA %s\n", qPrintable(ca));
        return 1;
    }
    const int rc = RUN_ALL_TESTS();
    Log::shutdown();
    return rc;
}
