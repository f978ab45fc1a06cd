// One libFuzzer program per target; TOLVO_FUZZ_TARGET names it.
#include "FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

namespace {

const tolvo::fuzz::Target& target()
{
    static const tolvo::fuzz::Target* const t = tolvo::fuzz::findTarget(TOLVO_FUZZ_TARGET);
    if (!t) {
        std::fprintf(stderr, "unknown fuzz target %s\n", TOLVO_FUZZ_TARGET);
        std::abort();
    }
    return *t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    target().run(data, size);
    return 0;
}
