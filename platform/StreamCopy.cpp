#include "platform/StreamCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tolvo::platform {

namespace {

constexpr size_t kChunk = 1 << 20;

}  // namespace

bool writeAll(int out, const void* bytes, size_t size, int& err) {
  const char* data = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(out, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

CopyResult copyStream(int in, int out, std::uint64_t limit) {
  CopyResult result;
#ifdef F_SETPIPE_SZ
  // A pipe of the default 64 KiB makes writer and reader take turns at every
  // 64 KiB; one as large as the buffer halves the time of a large job
  // (splice(2) measured slower than this here). Not a pipe, or not allowed: fine.
  (void)::fcntl(in, F_SETPIPE_SZ, static_cast<int>(kChunk));
#endif
  auto buffer = std::make_unique<char[]>(kChunk);
  for (;;) {
    const ssize_t n = ::read(in, buffer.get(), kChunk);
    if (n == 0) return result;
    if (n < 0) {
      if (errno == EINTR) continue;
      result.failure = CopyResult::Failure::Read;
      result.err = errno;
      return result;
    }
    if (static_cast<std::uint64_t>(n) > limit - result.bytes) {
      result.failure = CopyResult::Failure::TooLarge;
      return result;
    }
    if (!writeAll(out, buffer.get(), static_cast<size_t>(n), result.err)) {
      result.failure = CopyResult::Failure::Write;
      return result;
    }
    result.bytes += static_cast<std::uint64_t>(n);
  }
}

}  // namespace tolvo::platform
