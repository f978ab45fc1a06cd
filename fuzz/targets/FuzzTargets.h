#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// The fuzz entry points as plain functions, so that the libFuzzer programs and
// the replay test run exactly the same code on an input. Each one takes any
// bytes, must never crash, and reports a broken property through fail().
namespace tolvo::fuzz {

using Entry = void (*)(const std::uint8_t* data, std::size_t size);

struct Target {
    const char* name;  // also the folder name under fuzz/corpus and fuzz/regressions
    Entry run;
};

// Every target, in a fixed order.
std::span<const Target> targets();
// nullptr for an unknown name.
const Target* findTarget(std::string_view name);

// Receives each broken property. The default writes it to stderr and aborts,
// which is how libFuzzer notices and keeps the input; the replay test collects
// the messages instead. An empty handler restores the default.
using FailureHandler = std::function<void(const std::string& message)>;
void setFailureHandler(FailureHandler handler);

} // namespace tolvo::fuzz
