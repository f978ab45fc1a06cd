#include "NetTest.h"

#include "LogCapture.h"
#include "TestMain.h"
#include "http/NetworkSetup.h"
#include "support/Simulator.h"

#include <memory>

namespace {

// The log of the whole program, and the simulator's CA trusted the way the
// uploader trusts its own at start.
class NetEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        log = std::make_unique<test::LogCapture>();
        const QString ca = Simulator::sharedCertDir() + QStringLiteral("/ca.pem");
        ASSERT_TRUE(NetworkSetup::apply(ca)) << "cannot trust the test CA " << ca.toStdString();
    }
    void TearDown() override { log.reset(); }

    static inline std::unique_ptr<test::LogCapture> log;
};

} // namespace

QString NetTest::logText()
{
    return NetEnvironment::log ? NetEnvironment::log->text() : QString();
}

int main(int argc, char** argv)
{
    return test::runQtTests(argc, argv, new NetEnvironment);
}
