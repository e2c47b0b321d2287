/*
 * Makes 6000 random steps of calls from four agents on one kernel and checks its size limits after
 * every step. Snapshots and ports are remembered when they are created, so later steps can
 * restore, bind, send to, read or close them. The limits are checked for all agents and all port
 * queues rather than only those a step names, so a breach shows at the step that caused it. The
 * fixed seed makes a failure repeatable.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/cid/compute_cid.h"
#include "service_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

// Turns a number into a repeatable identifier, computed over the bytes of a text such as "r7" for
// 7. Equal numbers give equal identifiers, which is how the test produces repeats.
Cid small_cid(uint64_t n) {
  const std::string text = "r" + std::to_string(n);
  return cid_of_cbor(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

class ServiceRandomTest : public KernelFixture {};

// Random context, signal and port calls: the signal queues stay within 64,
// every window stays free of repeats, and every port queue within its
// buffer.
TEST_F(ServiceRandomTest, BoundsHoldUnderRandomCalls) {
  std::vector<std::string> pids;
  for (int i = 0; i < 4; ++i) pids.push_back(add_active("a" + std::to_string(i), "ns:r"));
  std::mt19937_64 rng(7);
  std::vector<Cid> snapshots;
  std::vector<std::string> ports;

  for (int step = 0; step < 6000; ++step) {
    const std::string& pid = pids[rng() % pids.size()];
    const std::string& other = pids[rng() % pids.size()];
    clock->wall += static_cast<int64_t>(rng() % 3);
    switch (rng() % 10) {
      case 0:
      case 1: {
        std::vector<Cid> cids;
        // Up to five identifiers out of 40, so a list can repeat itself and overlap with the
        // window.
        for (uint64_t i = rng() % 6; i > 0; --i) cids.push_back(small_cid(rng() % 40));
        // The cast comes before the subtraction, which would otherwise wrap below zero: the range
        // is -150 to 249.
        call(pid, Op::UpdateContext,
             payload::UpdateContext{cids, static_cast<int64_t>(rng() % 400) - 150,
                                    rng() % 4 == 0 ? 200 + rng() % 400 : 0});
        // Every identifier given is in the window afterwards, once.
        const auto& window = kernel.contexts().at(pid).context_window;
        const std::unordered_set<Cid> in_window(window.begin(), window.end());
        for (const Cid& cid : cids) ASSERT_TRUE(in_window.contains(cid)) << "step " << step;
        break;
      }
      case 2:
        call(pid, Op::TrimContextWindow, payload::TrimContextWindow{rng() % 200});
        break;
      case 3: {
        const SyscallResult r = call(pid, Op::ContextSnapshot,
                                     payload::ContextSnapshot{"s", "p"});
        // Only a result that holds a context has a snapshot to remember.
        if (r.value.as_context()) snapshots.push_back(*r.value.as_context()->snapshot_cid);
        break;
      }
      case 4:
        // The snapshot may be another agent's. With none taken yet the step is skipped, as a
        // remainder by zero is undefined.
        if (!snapshots.empty())
          call(pid, Op::ContextRestore,
               payload::ContextRestore{snapshots[rng() % snapshots.size()]});
        break;
      case 5:
        // About 600 of the steps send a signal, some 150 to each agent, which is well past the
        // bound of 64.
        call(pid, Op::SendSignal,
             payload::SendSignal{other, signal_of(AgentSignal::Interrupt{})});
        break;
      case 6: {
        const SyscallResult r = call(
            pid, Op::PortCreate,
            payload::PortCreate{PortType::Broadcast, PortDirection::Send, {}, {"*"}, 3,
                                rng() % 3 == 0 ? std::optional<int64_t>(rng() % 50)
                                               : std::nullopt});
        // Read without a check, so the test needs every PortCreate to succeed and to return the
        // port's id as a session id.
        ports.push_back(*r.value.as_session_id());
        break;
      }
      default:
        // Leaves only the switch; the checks after it still run.
        if (ports.empty()) break;
        const std::string& port = ports[rng() % ports.size()];
        switch (rng() % 4) {
          case 0: call(pid, Op::PortBind, payload::PortBind{port, other}); break;
          case 1: call(pid, Op::PortReceive, payload::PortReceive{port}); break;
          case 2: call(pid, Op::PortClose, payload::PortClose{port}); break;
          default:
            // Forty sends in a row push against the buffer limit, which single sends between
            // receives might not reach.
            for (int i = 0; i < 40; ++i)
              call(pid, Op::PortSend, payload::PortSend{port, port_message("m")});
        }
    }
    for (const std::string& p : pids) {
      ASSERT_LE(agent(p).pending_signals.size(), Kernel::kMaxPendingSignals);
      const auto& window = kernel.contexts().at(p).context_window;
      ASSERT_EQ(std::unordered_set<Cid>(window.begin(), window.end()).size(), window.size())
          << "step " << step;
    }
    for (const auto& [id, queue] : kernel.port_queues())
      ASSERT_LE(queue.size(), kernel.ports().at(id).max_buffer_size);
  }
}

}  // namespace
}  // namespace qel
