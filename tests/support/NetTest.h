#pragma once

// Shared by the HTTP, session and upload integration tests: their main() (NetTestMain.cpp)
// makes the application object, sends the log into a temporary folder and
// trusts the simulator's throwaway CA the way the uploader does at start.

#include "support/Simulator.h"

#include <QCoroTask>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <QString>
#include <QStringList>
#include <ostream>

// Readable failure messages for the Qt types the tests compare.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << "{ ";
    for (const QString& s : l)
        *os << '"' << s.toStdString() << "\" ";
    *os << '}';
}

namespace NetTest {

// Everything logged so far (flushed first), all files of the log folder.
QString logText();

// Runs a task to its end on a local event loop.
template <class T>
T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

// One simulator per test suite, its answers reset before each test; `after`
// is the last record line before the test began.
class SimulatorSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new Simulator;
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(sim->resetAnswers());
        after = lastSeq();
    }
    static qint64 lastSeq()
    {
        const QList<QJsonObject> lines = sim->record();
        return lines.isEmpty() ? 0 : lines.last().value("seq").toInteger();
    }

    static inline Simulator* sim = nullptr;
    qint64 after = 0;
};

} // namespace NetTest
