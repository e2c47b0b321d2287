#pragma once
// How work that may block or run long notices that the user asked it to stop
// (Ctrl-C in the host program), without depending on the host.
//
// The host installs one check at start-up. Code that waits on something
// outside the process calls interrupt_requested() whenever a system call is
// interrupted by a signal and at least every 100 ms while it blocks (poll
// with a timeout instead of blocking for good). When it answers true, the
// work stops and throws Interrupted (interrupted.h) as soon as it is back in
// C++ frames; from a C callback such as libcurl's progress function, return
// the library's "abort" value instead and throw after the library returns.
//
// The check runs on the calling thread. The Python binding installs one that
// runs Python's pending signal handlers (the interpreter lock is held during
// every call into the module): a handler that raises, as the default SIGINT
// handler does with KeyboardInterrupt, makes the check answer true and leaves
// that exception set, and the call's boundary raises it when Interrupted
// reaches it. Without an installed check nothing is ever interrupted.
namespace qel {

// The longest a wait on something outside the process may block before it
// runs the interrupt check again.
inline constexpr int kInterruptCheckIntervalMs = 100;

// Answers true when the current operation must stop. Must not throw.
using InterruptCheck = bool (*)() noexcept;

// Installs `check` for every thread (nullptr removes it).
void set_interrupt_check(InterruptCheck check) noexcept;

// Runs the installed check; false when none is installed.
bool interrupt_requested() noexcept;

// Throws Interrupted when interrupt_requested() answers true.
void throw_if_interrupted();

}  // namespace qel
