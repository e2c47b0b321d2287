#include "core/file/bounded_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/interrupt/interrupt_check.h"

namespace qel {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` has bytes or an end to report; 0, or the errno of a failed
// poll. Throws Interrupted when an interrupt is requested meanwhile.
int wait_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, kInterruptCheckIntervalMs);
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
    throw_if_interrupted();
  }
}

// Makes room for `extra` more bytes in `bytes`, growing it geometrically but
// never beyond `cap` bytes in all (std::string's own growth could double a
// buffer of nearly `cap` bytes). A growth past half the bound takes the whole
// bound at once: doubling to just under it and then once more for the last
// byte would hold two buffers of nearly `cap` bytes together.
void make_room(std::string& bytes, std::size_t extra, std::size_t cap) {
  const std::size_t needed = bytes.size() + extra;
  if (needed <= bytes.capacity()) return;
  std::size_t target = std::max(needed, bytes.capacity() * 2);
  if (target > cap / 2) target = cap;
  std::string grown;
  grown.reserve(target);
  grown.append(bytes);
  bytes.swap(grown);
}

}  // namespace

std::string os_error_text(int error) {
  char buffer[256];
  // The GNU variant returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

FileBytes read_file_bounded(const std::string& path, std::size_t max_bytes) {
  FileBytes result;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer with no way to
  // check for an interrupt; reads below wait with poll instead.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    result.error = errno;
    return result;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    result.error = errno;
    return result;
  }
  const bool regular = S_ISREG(info.st_mode);
  const std::size_t cap = max_bytes + 1;
  if (regular && info.st_size > 0)
    result.bytes.reserve(std::min(cap, static_cast<std::size_t>(info.st_size)));
  char chunk[64 * 1024];
  while (result.bytes.size() < cap) {
    // A FIFO opened without blocking reads as ended while no writer has come
    // yet, so anything but a regular file is read only once poll says so.
    if (!regular) {
      if (const int failed = wait_readable(fd.get()); failed != 0) {
        result.error = failed;
        result.bytes.clear();
        return result;
      }
    }
    const std::size_t want = std::min(sizeof chunk, cap - result.bytes.size());
    const ssize_t got = ::read(fd.get(), chunk, want);
    if (got < 0) {
      if (errno == EINTR) {
        throw_if_interrupted();
        continue;
      }
      if (errno == EAGAIN) continue;
      result.error = errno;
      result.bytes.clear();
      return result;
    }
    if (got == 0) break;
    make_room(result.bytes, static_cast<std::size_t>(got), cap);
    result.bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return result;
}

}  // namespace qel
