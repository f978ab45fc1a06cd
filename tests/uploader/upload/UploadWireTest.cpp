// The upload's pure pieces: the request's language and the progress
// cadence. What goes on the wire is tested against real peers
// (UploadExchangeTest.cpp).

#include "upload/MultipartUploadClient.h"
#include "upload/ProgressChoke.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// ---- the request

TEST(UploadWire, AcceptLanguageFromTheLocaleName)
{
    const std::pair<const char*, const char*> languages[] = {
        {"C", "en,*"}, {"en_US", "en-US,*"}, {"en_GB", "en-GB,*"}, {"zh_CN", "zh-CN,en,*"}, {"de_DE", "de-DE,en,*"},
    };
    for (const auto& [locale, header] : languages)
        EXPECT_EQ(MultipartUploadClient::acceptLanguage(locale), header) << locale;
}

// ---- progress

TEST(UploadWire, ProgressKeepsQtsCadence)
{
    struct Step {
        qint64 sent, now;
        bool admitted;
    };
    const std::vector<Step> steps = {
        {10, 0, true},    // the first always
        {20, 50, false},  // within 100 ms of the last one out
        {30, 99, false},
        {40, 100, true},
        {50, 150, false},
        {100, 160, true}, // the last always
    };
    ProgressChoke choke;
    for (const Step& s : steps)
        EXPECT_EQ(choke.admit(s.sent, 100, s.now), s.admitted) << s.sent << " at " << s.now;
}

} // namespace
