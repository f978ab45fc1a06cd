#include "support/QtPrinters.h"
#include "state/MainState.h"
#include "viewlogic/ViewContent.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

TEST(ViewContent, NoticeOverMessageOverQRCode)
{
    struct Row {
        const char* name;
        bool newerVersion;
        Phase phase;
        ViewContent content;
    };
    const Row rows[] = {
        {"waiting", false, Phase::waiting(), ViewContent::QRCode},
        {"connecting", false, Phase::connecting(), ViewContent::Message},
        {"uploading", false, Phase::uploading("a.pdf", {1, 2, 0.5}), ViewContent::Message},
        // a phase whose words could come out empty is still a message
        {"starting without a name", false, Phase::starting(""), ViewContent::Message},
        {"failed", false, Phase::failed(FailReason::NotSent, "a.pdf"), ViewContent::Message},
        {"notice over message", true, Phase::succeeded(), ViewContent::Notice},
        {"notice", true, Phase::waiting(), ViewContent::Notice},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MainState state(false);
        state.setPhase(row.phase);
        if (row.newerVersion)
            state.setAppVersion(PlatformVersion{});
        EXPECT_EQ(contentFor(state), row.content);
    }
}

} // namespace
