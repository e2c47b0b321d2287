/*
 * Runs read_file_bounded against regular files, a directory, /dev/zero and named pipes, checking
 * the bytes returned, the errno reported and the memory held. The pipe tests also cover waiting:
 * an installed interrupt check counts its own runs and asks to stop once a chosen count is
 * reached, which must surface as Interrupted. The fixture zeroes the run count before a test and
 * removes the check afterwards, while the stopping count is left for the test to set before it
 * installs the check.
 */
#include "core/file/bounded_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/interrupt/interrupt_check.h"
#include "core/interrupt/interrupted.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

// The tests' files, in a folder of their own removed as the program ends.
std::string temp_path(const std::string& name) {
  static const testing::TempDir folder("qel-bounded-file-");
  return folder.file(name);
}

class Fifo {
 public:
  explicit Fifo(const std::string& name) : path_(temp_path(name)) {
    // mkfifo fails with EEXIST when the path is already there, so a leftover is removed first.
    std::remove(path_.c_str());
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  }
  ~Fifo() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::atomic<int> checks_run{0};
// Not reset between tests: a test that installs the check without setting this inherits the value
// of an earlier one.
std::atomic<int> checks_before_stop{0};

// Asks to stop on its `checks_before_stop`-th run.
bool stop_after_some_checks() noexcept { return ++checks_run >= checks_before_stop; }

class BoundedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { checks_run = 0; }
  // TearDown runs even when a failed ASSERT ends the test body early, so the check does not leak
  // into the next test.
  void TearDown() override { set_interrupt_check(nullptr); }
};

TEST_F(BoundedFileTest, ReadsARegularFileWhole) {
  const std::string path = temp_path("regular");
  std::ofstream(path) << "hello";
  // The bound equals the file's size: exactly 5 bytes are still within it.
  const FileBytes file = read_file_bounded(path, 5);
  std::remove(path.c_str());
  EXPECT_EQ(file.error, 0);
  EXPECT_EQ(file.bytes, "hello");
}

TEST_F(BoundedFileTest, FailuresReportTheirErrno) {
  EXPECT_EQ(read_file_bounded(temp_path("missing"), 10).error, ENOENT);
  const FileBytes directory = read_file_bounded(::testing::TempDir(), 10);
  EXPECT_EQ(directory.error, EISDIR);
  EXPECT_TRUE(directory.bytes.empty());
}

// The buffer holds at most one byte beyond the bound, whatever the kind of
// source and however its bytes arrive.
TEST_F(BoundedFileTest, AnOversizedSourceStopsOneByteBeyondTheBound) {
  const std::string big = temp_path("big");
  std::ofstream(big) << std::string(300000, 'x');
  // The bound 299999 is one less than the file, so bound + 1 is the whole file of 300000 bytes;
  // /dev/zero has no end, so only the bound can stop that read.
  for (const std::size_t bound : {std::size_t{0}, std::size_t{100000}, std::size_t{299999}}) {
    for (const std::string& path : {std::string("/dev/zero"), big}) {
      SCOPED_TRACE(path + " bound " + std::to_string(bound));
      const FileBytes file = read_file_bounded(path, bound);
      EXPECT_EQ(file.error, 0);
      EXPECT_EQ(file.bytes.size(), bound + 1);
      // An empty std::string of libstdc++ already has a capacity of 15, so bound 0 is held to 15
      // here and not to 1.
      EXPECT_LE(file.bytes.capacity(), std::max<std::size_t>(bound + 1, 15));
    }
  }
  std::remove(big.c_str());
}

TEST_F(BoundedFileTest, AFifoIsReadToItsWritersEnd) {
  const Fifo fifo("fifo");
  std::thread writer([&fifo] {
    // The reader leaves before the end: the writes that follow fail with
    // EPIPE instead of raising SIGPIPE.
    sigset_t pipe_signal;
    // The mask belongs to the calling thread, so only the writer blocks the signal.
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    // Opening for writing waits for the reader.
    std::ofstream out(fifo.path());
    // This is more than the 65536 bytes a Linux pipe holds by default, so the writer cannot get
    // through it before the reader starts to drain the pipe.
    out << std::string(200000, 'y');
  });
  const FileBytes file = read_file_bounded(fifo.path(), 150000);
  writer.join();
  EXPECT_EQ(file.error, 0);
  EXPECT_EQ(file.bytes, std::string(150001, 'y'));
  EXPECT_LE(file.bytes.capacity(), 150001u);
}

TEST_F(BoundedFileTest, AFifoWithoutWriterWaitsUntilInterrupted) {
  const Fifo fifo("no_writer");
  // Runs 1 and 2 decline and run 3 stops the wait; a count of exactly 3 also shows that nothing
  // asks again after the stop.
  checks_before_stop = 3;
  set_interrupt_check(&stop_after_some_checks);
  EXPECT_THROW(read_file_bounded(fifo.path(), 10), Interrupted);
  EXPECT_EQ(checks_run, 3);
}

TEST_F(BoundedFileTest, AFifoHeldOpenByItsWriterWaitsUntilInterrupted) {
  const Fifo fifo("held");
  // On Linux, opening a FIFO with O_RDWR does not wait for a peer, and the descriptor counts as a
  // writer, so the reader meets no end of file while it is open.
  const int held = ::open(fifo.path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // Seven bytes stay under the bound of 10, so the reader has data but must go on waiting for
  // more.
  ASSERT_EQ(::write(held, "partial", 7), 7);
  checks_before_stop = 2;
  set_interrupt_check(&stop_after_some_checks);
  EXPECT_THROW(read_file_bounded(fifo.path(), 10), Interrupted);
  EXPECT_EQ(checks_run, 2);
  ::close(held);
}

TEST_F(BoundedFileTest, ASignalDuringTheWaitIsCheckedAtOnce) {
  const Fifo fifo("signal");
  const int held = ::open(fifo.path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A handler installed without SA_RESTART makes the waiting call fail with
  // EINTR, as Python's own handlers do.
  struct sigaction action {};
  struct sigaction previous {};
  // The handler has nothing to do but exist: the default action of SIGUSR1 would end the process.
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  checks_before_stop = 1;
  set_interrupt_check(&stop_after_some_checks);
  const pthread_t reader = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread signaller([&] {
    // Signals are repeated because one that lands before the reader is waiting interrupts no call.
    while (!done) {
      ::pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_THROW(read_file_bounded(fifo.path(), 10), Interrupted);
  // The signaller is joined before the previous handler is restored, otherwise a late SIGUSR1
  // could meet the default action.
  done = true;
  signaller.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ::close(held);
}

TEST_F(BoundedFileTest, ChecksThatDeclineLetTheReadFinish) {
  const Fifo fifo("declined");
  checks_before_stop = 1 << 30;
  set_interrupt_check(&stop_after_some_checks);
  std::thread writer([&fifo] {
    // The delay leaves the reader waiting long enough to run the check at least once, as the last
    // expectation requires.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::ofstream(fifo.path()) << "late";
  });
  const FileBytes file = read_file_bounded(fifo.path(), 10);
  writer.join();
  EXPECT_EQ(file.bytes, "late");
  EXPECT_GE(checks_run, 1);
}

}  // namespace
}  // namespace qel
