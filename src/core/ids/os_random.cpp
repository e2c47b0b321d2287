/*
 * Fills the whole span from getrandom or throws Panic, looping because one call may deliver less
 * than asked.
 */
#include "core/ids/os_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/error/panic.h"

namespace qel {

// Retries interrupted and short reads.
void os_random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      // A signal arrived before any bytes were delivered, so filled is unchanged and the same
      // request is repeated.
      if (errno == EINTR) continue;
      throw Panic(std::string("getrandom failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace qel
