#pragma once
// Lets engine work that blocks or runs long notice Ctrl-C: installs the
// interrupt check (core/interrupt/interrupt_check.h) that runs Python's
// pending signal handlers. A handler that raises stops the work; the call's
// boundary then raises the handler's exception (KeyboardInterrupt for the
// default SIGINT handler) in place of any result.
namespace qel {

// Installs the check; called once when the module is initialised.
void install_python_signal_check() noexcept;

}  // namespace qel
