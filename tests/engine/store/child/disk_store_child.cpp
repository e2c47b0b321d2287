// Helper process for the disk store tests: each mode opens a store file in a
// process of its own, so that locks and crashes are real.
//
//   lock <path>            open; print "opened" or the error; exit 0 / 3
//   fill <path> <bytes>    limit the file size to its current size plus
//                          <bytes>, then write growing write-ahead lists
//                          "fill:<i>" until a write fails; print "ok <i>"
//                          after each commit and the error at the end
//   loop <path> <first>    put agents "pid:<i>" from <first> on, printing
//                          "ok <i>" after each commit, until killed
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/store/disk_kernel_store.h"
#include "store_suite/sample_records.h"

namespace {

using qel::DiskKernelStore;

int lock_mode(const char* path) {
  auto store = DiskKernelStore::open(path);
  if (!store) {
    std::printf("%s\n", store.error().message().c_str());
    return 3;
  }
  std::printf("opened\n");
  return 0;
}

int fill_mode(const char* path, long long extra) {
  auto store = DiskKernelStore::open(path);
  if (!store) {
    std::printf("%s\n", store.error().message().c_str());
    return 3;
  }
  struct stat info {};
  if (::stat(path, &info) != 0) return 4;
  // Writes past the limit fail with EFBIG instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlim_t limit = static_cast<rlim_t>(info.st_size + extra);
  const rlimit rl{limit, limit};
  if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 4;
  for (int i = 0;; ++i) {
    std::vector<qel::WalEntry> entries;
    for (int j = 0; j < 40; ++j)
      entries.push_back(qel::testing::sample_wal_entry(static_cast<uint8_t>(j), i));
    auto put = store.value().wal_put("fill:" + std::to_string(i), entries);
    if (!put) {
      std::printf("failed %s\n", put.error().message().c_str());
      return 0;
    }
    std::printf("ok %d\n", i);
    std::fflush(stdout);
  }
}

int loop_mode(const char* path, long long first) {
  auto store = DiskKernelStore::open(path);
  if (!store) {
    std::printf("%s\n", store.error().message().c_str());
    std::fflush(stdout);
    return 3;
  }
  for (long long i = first;; ++i) {
    const std::string pid = "pid:" + std::to_string(i);
    auto put = store.value().put_agent(qel::testing::sample_agent(pid, "loop"));
    if (!put) {
      std::printf("failed %s\n", put.error().message().c_str());
      return 5;
    }
    std::printf("ok %lld\n", i);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lock" && argc == 3) return lock_mode(argv[2]);
  if (mode == "fill" && argc == 4) return fill_mode(argv[2], std::atoll(argv[3]));
  if (mode == "loop" && argc == 4) return loop_mode(argv[2], std::atoll(argv[3]));
  std::fprintf(stderr, "usage: disk_store_child lock|fill|loop <path> [n]\n");
  return 2;
}
