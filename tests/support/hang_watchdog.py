"""Ends a test process whose test has run too long where no timeout inside
the process can reach it: a call into the module that holds the interpreter
lock and never returns lets neither a signal handler nor another Python
thread run.

Run as `hang_watchdog.py PID`, it reads lines from its standard input:
"start SECONDS" when a test starts, "end" when it ends. When a test has run
SECONDS, it sends PID SIGABRT, on which Python's fault handler (pytest
enables it) prints the traceback of every thread and the process ends; if
PID is still there 30 seconds later, SIGKILL follows. It ends when its input
closes. hang_watchdog_plugin.py runs it for a pytest run, in a process group
of its own, so that a Ctrl-C at the terminal interrupts the run and not it.
"""
import os
import select
import signal
import sys
import time


def main():
    watched = int(sys.argv[1])
    deadline = None
    pending = b""
    while True:
        wait = None if deadline is None else max(0.0, deadline - time.monotonic())
        ready, _, _ = select.select([0], [], [], wait)
        if not ready:
            sys.stderr.write("hang_watchdog: a test ran past its time; sending SIGABRT\n")
            os.kill(watched, signal.SIGABRT)
            for _ in range(300):
                time.sleep(0.1)
                if os.getppid() != watched:  # it ended
                    return
            os.kill(watched, signal.SIGKILL)
            return
        data = os.read(0, 4096)
        if not data:
            return
        *lines, pending = (pending + data).split(b"\n")
        for line in lines:
            if line.startswith(b"start "):
                deadline = time.monotonic() + float(line[len(b"start "):])
            elif line == b"end":
                deadline = None


if __name__ == "__main__":
    main()
