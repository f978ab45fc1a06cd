// The descriptor owner: one owner at a time, closed on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <utility>

#include "platform/UniqueFd.h"

using tolvo::platform::openPipe;
using tolvo::platform::Pipe;
using tolvo::platform::UniqueFd;

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

static_assert(!std::is_copy_constructible_v<UniqueFd> && !std::is_copy_assignable_v<UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFd> && std::is_nothrow_move_assignable_v<UniqueFd>);

TEST(UniqueFd, ClosesWhenItsScopeEnds) {
  int fd = -1;
  {
    const UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(owner.ok());
    fd = owner.get();
    EXPECT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));
}

TEST(UniqueFd, AMoveHandsTheOneDescriptorOn) {
  UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int fd = first.get();
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first.ok());
  EXPECT_EQ(second.get(), fd);
  // Assigning over an owner closes what it held.
  UniqueFd third(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int replaced = third.get();
  third = std::move(second);
  EXPECT_EQ(third.get(), fd);
  EXPECT_FALSE(isOpen(replaced));
  EXPECT_TRUE(isOpen(fd));
}

TEST(UniqueFd, ReleaseGivesItUpOpen) {
  UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int fd = owner.release();
  EXPECT_FALSE(owner.ok());
  EXPECT_TRUE(isOpen(fd));
  ::close(fd);
}

TEST(UniqueFd, CloseReportsAndAClosedOwnerIsDone) {
  UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int fd = owner.get();
  EXPECT_TRUE(owner.close());
  EXPECT_FALSE(owner.ok());
  EXPECT_FALSE(isOpen(fd));
  EXPECT_TRUE(owner.close());  // nothing held: nothing to fail
}

TEST(UniqueFd, ClosingOnTheWayOutKeepsTheCallersErrno) {
  // A failed call's errno is what the caller reports after its owners close,
  // even when a close fails itself (here: a descriptor already gone, EBADF).
  const auto goneBehindItsBack = [] {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
  };
  {
    const UniqueFd owner(goneBehindItsBack());
    errno = ENOSPC;
  }
  EXPECT_EQ(errno, ENOSPC);
  UniqueFd owner(goneBehindItsBack());
  errno = EEXIST;
  owner.reset();
  EXPECT_EQ(errno, EEXIST);
}

TEST(UniqueFd, APipeIsTwoOwners) {
  int ends[2];
  {
    Pipe pipe;
    ASSERT_TRUE(openPipe(pipe, O_CLOEXEC));
    ends[0] = pipe.read.get();
    ends[1] = pipe.write.get();
    ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(pipe.read.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
    EXPECT_TRUE(::fcntl(pipe.read.get(), F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_FALSE(isOpen(ends[0]));
  EXPECT_FALSE(isOpen(ends[1]));
}

}  // namespace
