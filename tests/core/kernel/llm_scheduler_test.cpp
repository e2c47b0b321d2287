/*
 * Drives the kernel's queue of LLM calls through its operations and compares the order with what
 * each scheduling policy gives. A schedule adds an entry whose virtual time is the agent's runtime
 * plus its tokens divided by a priority weight; a dequeue takes the front entry and makes that
 * virtual time the agent's new runtime. Sorting belongs to the schedule, so a new policy shows
 * only once another call is queued. A random run holds the kernel to a stable-sorted list, and the
 * last test feeds a bare LlmScheduler values such as NaN.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

class LlmSchedulerTest : public KernelFixture {
 protected:
  SyscallResult schedule(const std::string& pid, const std::string& call_id,
                         uint64_t tokens) {
    return call(pid, Op::LlmSchedule, payload::LlmSchedule{call_id, "tag", tokens});
  }
  SyscallResult dequeue(const std::string& pid) { return call(pid, Op::LlmDequeue); }
  SyscallResult policy(const std::string& pid, SchedulerPolicy p) {
    return call(pid, Op::LlmSchedulerConfig, payload::LlmSchedulerConfig{p});
  }
  // Lists the call ids front first, the order in which dequeues take them as long as no schedule
  // comes between.
  std::vector<std::string> order() const {
    std::vector<std::string> ids;
    for (const LlmQueueEntry& e : kernel.llm_queue().entries()) ids.push_back(e.call_id);
    return ids;
  }
};

TEST_F(LlmSchedulerTest, CfsDividesByTheWeight) {
  const std::string a = add_active("alpha", "ns:a");
  const std::string b = add_active("beta", "ns:b");
  agent(b).agent_priority = AgentPriority::High;
  // At the default priority the weight is 1, so a1 costs 1000 / 1 = 1000. High weighs 10, so b1
  // costs 1000 / 10 = 100 and goes ahead although it was queued later.
  schedule(a, "a1", 1000);
  const SyscallResult r = schedule(b, "b1", 1000);
  EXPECT_EQ(r.audit.target, "b1");
  EXPECT_EQ(r.value, SyscallValue::none());
  const auto entries = kernel.llm_queue().entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].call_id, "b1");
  EXPECT_EQ(entries[0].virtual_time, 100.0);
  EXPECT_EQ(entries[0].priority, AgentPriority::High);
  EXPECT_EQ(entries[1].virtual_time, 1000.0);

  EXPECT_EQ(dequeue(a).audit.target, "b1");  // whoever calls, the front goes
  // The charge goes to b, whose call it was, not to a, who asked for the dequeue. So b2 starts
  // from 100 and gets 100 + 1000 / 10 = 200.
  EXPECT_EQ(kernel.llm_runtime().at(b), 100.0);
  schedule(b, "b2", 1000);
  EXPECT_EQ(kernel.llm_queue().entries()[0].virtual_time, 200.0);

  const std::string idle = add_active("idle", "ns:i");
  // Idle weighs 0.01, so a single token costs 1 / 0.01 = 100. That still puts i1 before b2 at 200,
  // since this agent has no runtime yet.
  agent(idle).agent_priority = AgentPriority::Idle;
  schedule(idle, "i1", 1);
  EXPECT_EQ(order(), (std::vector<std::string>{"i1", "b2", "a1"}));
  EXPECT_EQ(kernel.llm_queue().entries()[0].virtual_time, 100.0);
}

TEST_F(LlmSchedulerTest, PolicyChangesApplyAtTheNextSchedule) {
  const std::string a = add_active("alpha", "ns:a");
  clock->wall = 100;
  schedule(a, "x", 50);
  clock->wall = 90;  // the clock steps back
  schedule(a, "y", 10);
  // Cfs looks at virtual time alone: y has 10 against 50 for x.
  EXPECT_EQ(order(), (std::vector<std::string>{"y", "x"}));

  SyscallResult r = policy(a, SchedulerPolicy::Fifo);
  EXPECT_EQ(r.audit.target, "Fifo");
  EXPECT_EQ(order(), (std::vector<std::string>{"y", "x"}));
  // Fifo appends and leaves the rest as it stands, so y stays before x although x has the smaller
  // virtual time no more than the earlier place: only z's position at the back is new.
  clock->wall = 100;
  schedule(a, "z", 1);
  EXPECT_EQ(order(), (std::vector<std::string>{"y", "x", "z"}));

  r = policy(a, SchedulerPolicy::WeightedRoundRobin);
  EXPECT_EQ(r.audit.target, "WeightedRoundRobin");
  // An earlier time than x's 100 makes the new call move forward, which shows that the whole queue
  // is sorted by enqueue time again and not merely appended to.
  clock->wall = 95;
  schedule(a, "w", 1);
  // enqueued_at: y 90, w 95, x 100, z 100 (x before z, as they stood).
  EXPECT_EQ(order(), (std::vector<std::string>{"y", "w", "x", "z"}));
  EXPECT_EQ(policy(a, SchedulerPolicy::Cfs).audit.target, "Cfs");
}

TEST_F(LlmSchedulerTest, EmptyQueueIsSkipped) {
  const std::string a = add_active("alpha", "ns:a");
  // The payload belongs to another operation, yet the answer is about the empty queue: a dequeue
  // does not look at its payload.
  const SyscallResult r = call(a, Op::LlmDequeue, payload::MemRead{Cid()});
  EXPECT_EQ(r.outcome, AuditOutcome::Skipped);
  EXPECT_EQ(r.value, SyscallValue::none());
  EXPECT_EQ(r.audit.error, "Queue empty");
  EXPECT_FALSE(r.audit.target.has_value());
}

TEST_F(LlmSchedulerTest, EachAgentHoldsAtMost1024PendingCalls) {
  const std::string a = add_active("alpha", "ns:a");
  const std::string b = add_active("beta", "ns:b");
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(schedule(a, "c" + std::to_string(i), 1).outcome, AuditOutcome::Success);
  SyscallResult r = schedule(a, "c1024", 1);
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.audit.target, "c1024");
  EXPECT_EQ(r.audit.error, "LLM queue full for agent " + a);
  EXPECT_EQ(r.value, SyscallValue::error("LLM queue full"));
  EXPECT_EQ(kernel.llm_queue().size(), 1024u);
  // The limit counts the calls of one agent, not the length of the queue, so b gets in while a is
  // full.
  EXPECT_EQ(schedule(b, "b", 1).outcome, AuditOutcome::Success);
  // All entries have virtual time 1, and ties go in order of arrival, so c0 leaves. That brings a
  // down to 1023 calls and makes room for one more.
  dequeue(b);  // takes one of a's calls
  EXPECT_EQ(schedule(a, "again", 1).outcome, AuditOutcome::Success);
}

// The queue against a plain list that is appended to and stable-sorted on
// every schedule, as the policies define it.
TEST_F(LlmSchedulerTest, RandomOperationsMatchTheStableSortModel) {
  std::vector<std::string> pids;
  for (int i = 0; i < 5; ++i) {
    pids.push_back(add_active("agent" + std::to_string(i), "ns:x"));
    // Gives the five agents the five priorities in enum order, the same order in which `weights`
    // lists their divisors.
    agent(pids.back()).agent_priority = static_cast<AgentPriority>(i);
  }
  std::mt19937_64 rng(20240611);
  // The list knows no limit on pending calls. With about 55% of 3000 steps spread over five
  // agents, each queues some 330, far below 1024.
  std::vector<LlmQueueEntry> model;
  std::unordered_map<std::string, double> runtime;
  SchedulerPolicy current = SchedulerPolicy::Cfs;
  const double weights[] = {0.01, 0.1, 1.0, 10.0, 100.0};

  for (int step = 0; step < 3000; ++step) {
    const uint64_t roll = rng() % 100;
    const std::string& pid = pids[rng() % pids.size()];
    if (roll < 55) {
      // Ties are common: few token values, a clock that stalls and steps back.
      clock->wall += static_cast<int64_t>(rng() % 5) - 2;
      const uint64_t tokens = (rng() % 4) * 100;
      const std::string id = "c" + std::to_string(step);
      schedule(pid, id, tokens);
      const auto priority = agent(pid).agent_priority;
      // For example, 300 tokens at weight 10 on a runtime of 50 give 300 / 10 + 50 = 80. An agent
      // that has had no call dequeued starts from 0.
      LlmQueueEntry e{pid, id, "tag", tokens,
                      static_cast<double>(tokens) / weights[static_cast<int>(priority)] +
                          (runtime.contains(pid) ? runtime[pid] : 0.0),
                      clock->wall, priority};
      model.push_back(e);
      // Under Fifo nothing is sorted, so an order left by an earlier policy stays in place with
      // new calls behind it.
      if (current == SchedulerPolicy::WeightedRoundRobin) {
        std::stable_sort(model.begin(), model.end(), [](const auto& x, const auto& y) {
          return x.enqueued_at < y.enqueued_at;
        });
      } else if (current == SchedulerPolicy::Cfs) {
        std::stable_sort(model.begin(), model.end(), [](const auto& x, const auto& y) {
          return x.virtual_time < y.virtual_time;
        });
      }
    } else if (roll < 90) {
      const SyscallResult r = dequeue(pid);
      if (model.empty()) {
        EXPECT_EQ(r.outcome, AuditOutcome::Skipped);
      } else {
        EXPECT_EQ(r.audit.target, model.front().call_id);
        // Assigned, not added, because the virtual time already holds the runtime the call was
        // queued with. Calls of 100 and 200 tokens queued together at weight 1 and runtime 0 leave
        // 200, not 300.
        runtime[model.front().agent_pid] = model.front().virtual_time;
        model.erase(model.begin());
      }
    } else {
      current = static_cast<SchedulerPolicy>(rng() % 3);
      policy(pid, current);
    }
    // Comparing the whole queue after each step, policy changes included, also catches a
    // reordering that comes too early.
    ASSERT_EQ(kernel.llm_queue().entries(), model) << "step " << step;
  }
  for (const auto& [pid, value] : runtime) EXPECT_EQ(kernel.llm_runtime().at(pid), value);
}

TEST(LlmVirtualTimeOrder, NanSortsLastAndEqual) {
  const double nan = std::nan("");
  EXPECT_TRUE(virtual_time_before(1.0, nan));
  EXPECT_FALSE(virtual_time_before(nan, 1.0));
  // A plain < would make NaN equivalent to every number, which breaks the strict weak ordering
  // that sorting needs. Here NaN ranks after the numbers and ties with itself.
  EXPECT_FALSE(virtual_time_before(nan, nan));
  EXPECT_FALSE(virtual_time_before(-0.0, 0.0));
  EXPECT_TRUE(virtual_time_before(-1.0, 0.0));

  LlmScheduler queue;
  const double times[] = {nan, 2.0, nan, 1.0, 2.0};
  for (int i = 0; i < 5; ++i)
    queue.commit(queue.prepare_schedule(
        LlmQueueEntry{"p", std::to_string(i), "", 0, times[i], 0, AgentPriority::Normal},
        SchedulerPolicy::Cfs));
  std::vector<std::string> ids;
  for (const LlmQueueEntry& e : queue.entries()) ids.push_back(e.call_id);
  // 1.0 comes first, then both 2.0 entries, then both NaN ones; within each tie the earlier call
  // leads, so 1 precedes 4 and 0 precedes 2.
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "1", "4", "0", "2"}));
}

}  // namespace
}  // namespace qel
