// The wake-up descriptor of waits on descriptors.

#include "lib/base/wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace lib::base {

WakeDescriptor::WakeDescriptor() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeDescriptor::~WakeDescriptor() {
  if (fd_ >= 0) close(fd_);
}

void WakeDescriptor::Wake() const {
  if (fd_ < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(fd_, &one, sizeof one);  // only fails once the count is huge
  (void)ignored;
}

void WakeDescriptor::Drain() const {
  if (fd_ < 0) return;
  uint64_t count = 0;
  ssize_t ignored = read(fd_, &count, sizeof count);
  (void)ignored;
}

}  // namespace lib::base
