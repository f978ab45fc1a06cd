/*
 * Pins the wording of the upload's progress message, the percent in its log line and the MIME type
 * picked from a file name. All three functions are called statically, with no client or workflow
 * built. The expected strings are exact, so a change of rounding or spacing fails.
 */
#include "support/QtPrinters.h"
#include "upload/MultipartUploadClient.h"
#include "upload/UploadWorkflow.h"

#include <gtest/gtest.h>

namespace {

TEST(UploadTexts, ProgressMessage)
{
    struct Row {
        qint64 completed, total;
        const char* text;
    };
    const Row rows[] = {
        {1536, 1048576, "正在上传 a.pdf\n\n1.50 KB/1.00 MB\n0.15%"},
        {0, 1000, "正在上传 a.pdf\n\n0.00 B/1000.00 B\n0.00%"},
        // past 4 GiB: 64-bit counts all the way
        {5368709120LL, 10737418240LL, "正在上传 a.pdf\n\n5.00 GB/10.00 GB\n50.00%"},
    };
    for (const Row& r : rows) {
        // The ratio is a fraction, not a percent: 1536 / 1048576 is about 0.001465, shown as
        // 0.15%. Both counts become double first, since integer division would give 0.
        const ProgressReport report{r.completed, r.total, double(r.completed) / double(r.total)};
        EXPECT_EQ(UploadWorkflow::progressText(report, "a.pdf"), QString::fromUtf8(r.text)) << r.text;
    }
}

TEST(UploadTexts, PercentOfTheProgressLogLine)
{
    EXPECT_EQ(MultipartUploadClient::percentText(50.0), "50.0");
    EXPECT_EQ(MultipartUploadClient::percentText(0.0), "0.0");
    EXPECT_EQ(MultipartUploadClient::percentText(100.0), "100.0");
    // Unrounded here, unlike the message's two decimals.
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
