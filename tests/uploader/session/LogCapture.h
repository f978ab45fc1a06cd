#pragma once

#include "base/Log.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>

// Sends the uploader's log to a folder of its own, so a test can read back
// every line that was written (and check that no token got there).
class LogCapture {
public:
    LogCapture()
    {
        Log::Options options;
        options.logsDir = m_dir.path();
        options.processName = QStringLiteral("tavimo-test");
        options.systemLog = false;
        Log::setUp(options);
    }
    // A failed test shows what the uploader logged meanwhile.
    ~LogCapture()
    {
        if (::testing::Test::HasFailure() || qEnvironmentVariableIsSet("TOLVO_TEST_SHOW_LOG"))
            std::cerr << "--- uploader log ---\n" << text().toStdString() << "--- end of log ---\n";
        Log::shutdown();
    }

    // Everything written so far, all files together.
    QString text() const
    {
        Log::flush();
        QString all;
        const QDir dir(m_dir.path());
        for (const QString& name : dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }
    int count(const QString& fragment) const { return text().count(fragment); }

private:
    QTemporaryDir m_dir;
};
