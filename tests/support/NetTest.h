#pragma once

// Shared by the tests that talk to the simulator over TLS: their main()
// (NetTestMain.cpp) sends the whole program's log into a temporary folder
// and trusts the simulator's throwaway CA the way the uploader does at start.

#include "QtPrinters.h"
#include "support/Simulator.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <gtest/gtest.h>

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
