#pragma once
// Copying a whole stream into a file in small, constant memory.

#include <cstddef>
#include <cstdint>

namespace tolvo::platform {

struct CopyResult {
  enum class Failure { None, Read, Write, TooLarge };
  Failure failure = Failure::None;
  int err = 0;            // errno of the failed call
  std::uint64_t bytes = 0;  // copied before the end or the failure
};

// Copies from in (a pipe, a file, anything readable) to out until in ends.
// Uses one fixed 1 MiB buffer, so the memory used does not grow with the
// stream, and widens a pipe on in to the same size where the platform can.
// A stream longer than limit bytes ends the copy with TooLarge; nothing past
// the limit is written.
CopyResult copyStream(int in, int out, std::uint64_t limit = UINT64_MAX);

// Writes all size bytes, across short writes and interruptions. On failure
// returns false with err set to the errno of the failed call.
bool writeAll(int out, const void* data, size_t size, int& err);

}  // namespace tolvo::platform
