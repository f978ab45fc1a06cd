/*
 * Replays stored input files through each fuzz target as ordinary tests, one test instance per
 * target. A target's name picks its folder, whose files are loaded whole and run one by one in
 * sorted order. Broken properties reach the fixture through the failure handler, which collects
 * them in m_failures until replay turns them into test failures.
 */
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace tolvo::fuzz {
// Names the target in test output instead of dumping its bytes.
void PrintTo(const Target& target, std::ostream* out)
{
    *out << target.name;
}
} // namespace tolvo::fuzz

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const fs::path& folder)
{
    std::vector<fs::path> files;
    // A missing folder gives an empty list, where directory_iterator would throw.
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            // Dot files are no inputs: a folder holding just .gitkeep counts as empty.
            if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
                files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting keeps runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string bytesOf(const fs::path& file)
{
    std::string bytes(fs::file_size(file), '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

class FuzzReplay : public ::testing::TestWithParam<tolvo::fuzz::Target> {
protected:
    void SetUp() override
    {
        tolvo::fuzz::setFailureHandler([this](const std::string& message) { m_failures.push_back(message); });
    }
    // The handler captures this fixture, so it must go before the fixture does.
    void TearDown() override { tolvo::fuzz::setFailureHandler({}); }

    // Runs every file of one folder; each broken property names its file.
    void replay(const fs::path& folder, bool mustExist)
    {
        const std::vector<fs::path> files = inputsOf(folder);
        if (mustExist) {
            EXPECT_FALSE(files.empty()) << "no inputs in " << folder;
        }
        for (const fs::path& file : files) {
            const std::string bytes = bytesOf(file);
            // Without this, one file's failures would be reported again under the next.
            m_failures.clear();
            GetParam().run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            for (const std::string& failure : m_failures)
                ADD_FAILURE() << file.filename().string() << ": " << failure;
        }
    }

    std::vector<std::string> m_failures;
};

TEST_P(FuzzReplay, SeedCorpus)
{
    replay(fs::path(TOLVO_FUZZ_DIR) / "corpus" / GetParam().name, true);
}

TEST_P(FuzzReplay, KeptCrashInputs)
{
    // No kept inputs is fine here, so an absent folder passes.
    replay(fs::path(TOLVO_FUZZ_DIR) / "regressions" / GetParam().name, false);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(tolvo::fuzz::targets().begin(), tolvo::fuzz::targets().end()),
                         [](const ::testing::TestParamInfo<tolvo::fuzz::Target>& row) { return std::string(row.param.name); });

} // namespace
