#pragma once
// Reading a whole file named by a caller without trusting its size: at most
// one byte beyond a bound is read, and the buffer never grows past that, so
// that an endless source such as /dev/zero is cut short, while pipes and
// /dev/stdin stay readable. A read that waits (a FIFO whose writer keeps it
// open, a terminal) checks for an interrupt request at least every 100 ms and
// whenever a signal interrupts it, and throws Interrupted when one arrives.
#include <cstddef>
#include <string>

namespace qel {

// The file's bytes (at most `max_bytes` + 1 of them: more than `max_bytes`
// means the file is too large), or the errno of the failure.
struct FileBytes {
  std::string bytes;
  int error = 0;
};

FileBytes read_file_bounded(const std::string& path, std::size_t max_bytes);

// "{strerror text} (os error {errno})"
std::string os_error_text(int error);

}  // namespace qel
