#include "base/ClientIdentity.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// The names the service knows the client by stay its words; the update
// check's platform is what the settings say, built in or set.
TEST(ClientIdentity, TheSettingsNameThePlatformOnly)
{
    Settings settings = Settings::builtIn();
    const ClientIdentity builtIn = ClientIdentity::of(settings);
    EXPECT_EQ(builtIn.uploadSource, "macOS");
    EXPECT_EQ(builtIn.sessionOs, "OSX");
    EXPECT_EQ(builtIn.updatePlatform, settings.updatePlatform);

    settings.updatePlatform = QStringLiteral("qorv.driver.debian");
    const ClientIdentity set = ClientIdentity::of(settings);
    EXPECT_EQ(set.updatePlatform, "qorv.driver.debian");
    EXPECT_EQ(set.uploadSource, "macOS");
    EXPECT_EQ(set.sessionOs, "OSX");
}

} // namespace
