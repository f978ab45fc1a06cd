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

CopyResult copyStream(int in, int out) {
  CopyResult result;
#ifdef __linux__
  // Pipe to file without passing through user space. EINVAL on the first call
  // means in is no pipe (or out does not take splices): use the buffer.
  for (;;) {
    const ssize_t n = ::splice(in, nullptr, out, nullptr, kChunk, SPLICE_F_MOVE | SPLICE_F_MORE);
    if (n > 0) {
      result.bytes += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return result;
    if (errno == EINTR) continue;
    if (errno == EINVAL && result.bytes == 0) break;
    // splice cannot say which side failed; ask the input alone.
    const int err = errno;
    char probe;
    const ssize_t r = ::read(in, &probe, 0);
    result.failure = r < 0 ? CopyResult::Failure::read : CopyResult::Failure::write;
    result.err = r < 0 ? errno : err;
    return result;
  }
#endif
  auto buffer = std::make_unique<char[]>(kChunk);
  for (;;) {
    const ssize_t n = ::read(in, buffer.get(), kChunk);
    if (n == 0) return result;
    if (n < 0) {
      if (errno == EINTR) continue;
      result.failure = CopyResult::Failure::read;
      result.err = errno;
      return result;
    }
    if (!writeAll(out, buffer.get(), static_cast<size_t>(n), result.err)) {
      result.failure = CopyResult::Failure::write;
      return result;
    }
    result.bytes += static_cast<std::uint64_t>(n);
  }
}

}  // namespace tolvo::platform
