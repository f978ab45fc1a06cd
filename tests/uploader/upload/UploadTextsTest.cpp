#include "support/QtPrinters.h"
#include "upload/MultipartUploadClient.h"

#include <gtest/gtest.h>

namespace {

TEST(UploadTexts, PercentOfTheProgressLogLine)
{
    EXPECT_EQ(MultipartUploadClient::percentText(50.0), "50.0");
    EXPECT_EQ(MultipartUploadClient::percentText(0.0), "0.0");
    EXPECT_EQ(MultipartUploadClient::percentText(100.0), "100.0");
    EXPECT_EQ(MultipartUploadClient::percentText(100.0 / 3.0), "33.333333333333336");
    EXPECT_EQ(MultipartUploadClient::percentText(0.15), "0.15");
}

TEST(UploadTexts, MimeTypeFromTheFileName)
{
    EXPECT_EQ(MultipartUploadClient::mimeTypeFor("job 7.pdf"), "application/pdf");
    EXPECT_EQ(MultipartUploadClient::mimeTypeFor("JOB.PDF"), "application/pdf");
    EXPECT_EQ(MultipartUploadClient::mimeTypeFor("notes.txt"), "text/plain");
    EXPECT_EQ(MultipartUploadClient::mimeTypeFor("no-extension"), "application/octet-stream");
    EXPECT_EQ(MultipartUploadClient::mimeTypeFor("x.zzqqunknown"), "application/octet-stream");
}

} // namespace
