#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// The fuzz entry points as plain functions, so that the libFuzzer programs and
// the replay test run exactly the same code on an input. Each one takes any
// bytes, must never crash, and reports a broken property through fail().
namespace tolvo::fuzz {

using Entry = void (*)(const std::uint8_t* data, std::size_t size);

struct Target {
    const char* name;  // also the folder name under fuzz/corpus and fuzz/regressions
    Entry run;
};

// Every target, in the order fuzz/CMakeLists.txt names them. Defined by the
// table the build writes from that list (tolvo_fuzz_targets), which links
// every target; a libFuzzer program calls its one entry directly instead.
std::span<const Target> targets();

// Receives each broken property. The default writes it to stderr and aborts,
// which is how libFuzzer notices and keeps the input; the replay test collects
// the messages instead. An empty handler restores the default.
using FailureHandler = std::function<void(const std::string& message)>;
void setFailureHandler(FailureHandler handler);

} // namespace tolvo::fuzz
