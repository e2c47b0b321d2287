// The disk store seen from other processes: the file lock, a write cut off
// by the file-size limit, and writers killed at random moments.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/store/disk_kernel_store.h"
#include "store_suite/sample_records.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. It is passed on so that the helper inherits the
// environment.
extern char** environ;

namespace qel {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// A helper process with its standard output on a pipe.
class Child {
 public:
  // The file actions run in the child in the order added: standard output is first pointed at the
  // pipe, then both original descriptors are closed. The argument pointers refer to the caller's
  // strings, which live until the spawn has returned.
  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QEL_STORE_CHILD));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc =
        ::posix_spawn(&pid_, QEL_STORE_CHILD, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's copy of the write end is closed just above. While it stayed open, reading would
    // not see the end of the output after the child exits.
    out_ = fds[0];
    if (rc != 0) std::abort();
  }
  ~Child() {
    // wait() sets the pid to -1, so a child already collected is not signalled again. The guard
    // matters because kill with -1 addresses every process the caller may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // One line of output (without its line feed), or nullopt at the end.
  std::optional<std::string> line() {
    std::string text;
    char c;
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') return text;
      text += c;
    }
    // Output that ends without a line feed still counts as a line. An empty line returns an empty
    // string, so nullopt is left to mean the end.
    if (text.empty()) return std::nullopt;
    return text;
  }

  // Blocks until the pipe reaches its end, which for a running child means until it exits or is
  // killed.
  std::vector<std::string> remaining_lines() {
    std::vector<std::string> lines;
    while (auto l = line()) lines.push_back(*l);
    return lines;
  }

  void kill_now() { ::kill(pid_, SIGKILL); }

  // The exit status (-signal when killed by one).
  int wait() {
    // A signal can interrupt the wait, which is then repeated. Exit statuses are not negative, so
    // -SIGKILL cannot be confused with one.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The number of an "ok <n>" line.
std::optional<long long> committed_number(const std::string& line) {
  // "ok 12" gives 12, and a line with another beginning gives nullopt.
  if (!line.starts_with("ok ")) return std::nullopt;
  return std::stoll(line.substr(3));
}

TEST(DiskStoreProcesses, SecondOpenFromAnotherProcessFailsWhileTheStoreLives) {
  TempDir dir;
  const std::string path = dir.file("locked.qeldb");
  {
    auto store = DiskKernelStore::open(path);
    ASSERT_TRUE(store) << store.error().message();
    Child child({"lock", path});
    // The output is drained before the wait, so a child cannot hang on a full pipe while the
    // parent waits for it to exit.
    const auto output = child.remaining_lines();
    EXPECT_EQ(child.wait(), 3);
    EXPECT_THAT(output, ::testing::ElementsAre("Failed to open qeldb at " + path +
                                               ": database is locked"));
  }
  Child child({"lock", path});
  EXPECT_THAT(child.remaining_lines(), ::testing::ElementsAre("opened"));
  EXPECT_EQ(child.wait(), 0);
}

TEST(DiskStoreProcesses, WriteCutOffByTheFileSizeLimitKeepsEarlierRecords) {
  TempDir dir;
  const std::string path = dir.file("full.qeldb");
  {
    auto store = DiskKernelStore::open(path);
    ASSERT_TRUE(store);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(store.value().put_agent(testing::sample_agent("pid:" + std::to_string(i))));
  }
  Child child({"fill", path, "65536"});
  const auto output = child.remaining_lines();
  ASSERT_EQ(child.wait(), 0);
  ASSERT_FALSE(output.empty());
  EXPECT_THAT(output.back(), ::testing::StartsWith("failed "));
  // The last line reports the failure and the others one committed write each. With five lines,
  // "fill:0" to "fill:3" must be complete and "fill:4" is the write that was cut off.
  const size_t committed = output.size() - 1;
  ASSERT_GT(committed, 0u) << output.back();

  auto store = DiskKernelStore::open(path);
  ASSERT_TRUE(store) << store.error().message();
  for (size_t i = 0; i < committed; ++i) {
    auto entries = store.value().wal_read("fill:" + std::to_string(i));
    ASSERT_TRUE(entries) << entries.error().message();
    EXPECT_EQ(entries.value().size(), 40u) << i;
  }
  auto cut = store.value().wal_read("fill:" + std::to_string(committed));
  ASSERT_TRUE(cut);
  // The cut write reads as an empty list, neither an error nor a part of its 40 entries.
  EXPECT_TRUE(cut.value().empty());
  auto agents = store.value().list_agents();
  ASSERT_TRUE(agents);
  EXPECT_EQ(agents.value().size(), 3u);
  // The file takes writes again once the limit is gone.
  EXPECT_TRUE(store.value().put_agent(testing::sample_agent("pid:after")));
}

TEST(DiskStoreProcesses, WritersKilledAtRandomMomentsLoseNoCommittedRecord) {
  TempDir dir;
  const std::string path = dir.file("killed.qeldb");
  // The fixed seed repeats the same commit counts and delays in each run, though the exact moment
  // of the kill still depends on scheduling.
  std::mt19937 rng(0x5eed);
  std::set<long long> committed;
  long long next = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      Child child({"loop", path, std::to_string(next)});
      // Let it commit a few records, then kill it somewhere inside a later
      // transaction.
      const int commits = std::uniform_int_distribution<int>(1, 25)(rng);
      for (int i = 0; i < commits; ++i) {
        auto l = child.line();
        ASSERT_TRUE(l.has_value()) << "the writer stopped early";
        ASSERT_TRUE(committed_number(*l)) << *l;
        committed.insert(*committed_number(*l));
      }
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
      child.kill_now();
      // Lines the child wrote before it died are still in the pipe, and their records count as
      // committed too.
      for (const auto& l : child.remaining_lines())
        if (auto n = committed_number(l)) committed.insert(*n);
      EXPECT_EQ(child.wait(), -SIGKILL);
    }
    // The next writer continues after the highest number seen: after 17 it starts at 18. At least
    // one commit was read in the round, so the set is not empty.
    next = *committed.rbegin() + 1;

    auto store = DiskKernelStore::open(path);
    ASSERT_TRUE(store) << store.error().message();
    auto agents = store.value().list_agents();
    ASSERT_TRUE(agents) << agents.error().message();
    std::set<std::string> stored;
    for (const auto& a : agents.value()) stored.insert(a.agent_pid);
    // The set grows over the rounds, so records from earlier rounds are checked again. The store
    // may hold more than the set, because a kill can fall between a commit and the line that
    // reports it.
    for (long long n : committed) {
      const std::string pid = "pid:" + std::to_string(n);
      ASSERT_TRUE(stored.count(pid)) << pid << " was committed but is gone";
      auto agent = store.value().get_agent(pid);
      ASSERT_TRUE(agent);
      EXPECT_EQ(agent.value(), testing::sample_agent(pid, "loop"));
    }
  }
}

}  // namespace
}  // namespace qel
