// One libFuzzer program per target; TOLVO_FUZZ_ENTRY names its entry, so the
// program links that target's modules and no other target's.
#include <cstddef>
#include <cstdint>

namespace tolvo::fuzz {
void TOLVO_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size);
} // namespace tolvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tolvo::fuzz::TOLVO_FUZZ_ENTRY(data, size);
    return 0;
}
