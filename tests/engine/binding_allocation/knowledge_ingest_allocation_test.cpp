// Changes to a knowledge graph (an ingest of a namespace into the object's
// graph and into the binding engine's, single entity and edge adds) with one
// allocation made during the change failing: the first, the second and so on
// until the change succeeds. Every failed change leaves the graph as it was,
// no handle poisoned and the kernel's audit chain whole.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/kernel/kernel_request.h"
#include "core/kernel/manual_clock.h"
#include "core/kernel/syscall_payloads.h"
#include "core/knowledge/distinct_list.h"
#include "core/knowledge/knowledge_graph.h"
#include "core/sync/shared_handle.h"
#include "core/sync/shared_handle_test_access.h"
#include "engine/binding/binding_engine.h"
#include "engine/facade/direct_access.h"
#include "engine/facade/kernel_handle.h"
#include "engine/facade/memory_facade.h"
#include "support/allocation/failing_allocator.h"

namespace qel::testing {
namespace {

constexpr const char* kNamespace = "ns:k";

// Everything the graph shows: each entity with its edges both ways, the
// carriers of each tag, a query that reads the keyword index, and how many
// names it holds.
std::string describe(const KnowledgeGraph& graph) {
  std::string out = "names " + std::to_string(graph.name_count()) + "\n";
  const auto cids = [&](const std::vector<Cid>& list) {
    for (const Cid& cid : list) out += " " + cid.to_string();
  };
  const auto epochs = [&](const std::vector<uint64_t>& list) {
    for (const uint64_t epoch : list) out += " e" + std::to_string(epoch);
  };
  std::vector<std::string> ids = graph.entity_ids();
  for (const char* extra : {"hub", "x0", "n0"}) ids.emplace_back(extra);
  for (const std::string& id : ids) {
    if (const std::optional<KnowledgeEntity> e = graph.entity(id)) {
      out += "entity " + e->id + " " + e->entity_type.value_or("-") + " " +
             JsonValue(e->attributes).dump() + " " + std::to_string(e->first_seen) + " " +
             std::to_string(e->last_seen) + " " + std::to_string(e->mention_count);
      for (const std::string& tag : e->tags) out += " #" + tag;
      epochs(e->epochs);
      cids(e->source_cids);
      out += "\n";
    }
    for (const KnowledgeEdge& edge : graph.outgoing_edges(id)) {
      out += "edge " + edge.from + ">" + edge.to + " " + edge.relation + " " +
             std::to_string(edge.weight) + " " + std::to_string(edge.first_seen) + " " +
             std::to_string(edge.last_seen);
      epochs(edge.epochs);
      cids(edge.evidence_cids);
      out += "\n";
    }
    for (const IncomingEdge& edge : graph.incoming_edges(id))
      out += "in " + id + "<" + edge.from + " " + edge.relation + "\n";
  }
  for (const char* tag : {"t1", "t2", "t3"}) {
    out += std::string("tag ") + tag + ":";
    for (const std::string& id : graph.tagged(tag)) out += " " + id;
    out += "\n";
  }
  KnowledgeQuery query;
  query.keywords = {"alpha", "old", "n1"};
  query.entities = {"hub"};
  query.limit = 1000;
  for (const QueryHit& hit : graph.query(query)) {
    out += "hit " + hit.id + " " + std::to_string(hit.score);
    cids(hit.packet_cids);
    out += "\n";
  }
  return out;
}

// A kernel with one agent whose namespace holds packets that name entities
// (a repeated name, more than 8 from one source, tags, text payloads), and
// a graph that already holds some of them.
struct World {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  KernelHandle kernel = KernelHandle::make(clock);
  SharedHandle<KnowledgeGraph> graph = SharedHandle<KnowledgeGraph>::make();
  SharedHandle<BindingEngine> engine = SharedHandle<BindingEngine>::make(clock);
  std::string pid;

  World() {
    clock->wall = 1'000'000;
    auto* k = &unlocked(kernel);
    SyscallResult registered = send_request(*k, KernelOperation::AgentRegister,
                                            payload::AgentRegister{"a", kNamespace, "agent", {}, {}},
                                            "system", std::nullopt);
    pid = *registered.value.as_agent_pid();
    send_request(*k, KernelOperation::AgentStart, {}, pid, std::nullopt);
    std::vector<std::string> hub_names{"hub"};
    for (int i = 0; i < 12; ++i) hub_names.push_back("n" + std::to_string(i));
    const std::vector<std::vector<std::string>> names{
        {"alpha", "beta", "gamma"}, hub_names, {"alpha", "alpha", "delta"}, {}};
    const std::vector<std::vector<std::string>> tags{{"t1"}, {}, {"t2", "t1"}, {"t3"}};
    for (std::size_t i = 0; i < names.size(); ++i) {
      clock->wall += 10;
      EXPECT_TRUE(engine_memory_write(*k, pid, "Old text " + std::to_string(i), "u", "p",
                                      PacketType::Input, std::nullopt, names[i], tags[i])
                      .ok());
    }
    auto* g = &unlocked(graph);
    std::vector<std::string> many_tags;
    for (int i = 0; i < 16; ++i) many_tags.push_back("m" + std::to_string(i));
    g->add_entity("alpha", "thing", JsonMap{{"text", "older"}}, many_tags, 5, 0, std::nullopt);
    for (int i = 0; i < 8; ++i) g->add_edge("hub", "x" + std::to_string(i), "r", 1.0, 5, 0, std::nullopt);
    g->add_edge("hub", "n0", "co_occurs", 0.5, 5, 0, std::nullopt);
  }

  std::string describe_engine() {
    return engine.all_or_nothing([](const BindingEngine& e) {
      return describe(e.graph()) + "epoch " + std::to_string(e.ingest_epoch()) +
             (e.previous_state() ? " with state" : " without state") + "\n";
    });
  }
};

// Runs `change` on fresh worlds (after `prepare`) with the first, second,
// ... allocation failing until it succeeds. `view` describes what the
// change may touch; a failed change must leave it as it was.
void sweep(const std::function<void(World&)>& prepare, const std::function<void(World&)>& change,
           const std::function<std::string(World&)>& view) {
  bool done = false;
  for (long failing = 0; !done; ++failing) {
    ASSERT_LT(failing, 100000) << "the change never succeeded";
    World world;
    prepare(world);
    const std::string before = view(world);
    try {
      AllocationFailureScope failure(failing);
      change(world);
      done = true;
    } catch (const std::bad_alloc&) {
      // Locking throws a Panic for a poisoned handle.
      ASSERT_EQ(view(world), before) << "after failing allocation " << failing;
    }
    ASSERT_TRUE(world.kernel.all_or_nothing([](Kernel& k) { return integrity_check(k).ok; }))
        << "after failing allocation " << failing;
    // The parts take later changes.
    world.graph.all_or_nothing([](KnowledgeGraph& g) {
      g.add_entity("later", std::nullopt, JsonMap{}, {}, 9, 0, std::nullopt);
    });
    ASSERT_TRUE(all_or_nothing(
                    [&](const Kernel& k, BindingEngine& e) {
                      return e.ingest_namespace(k, kNamespace, world.pid).total_entities;
                    },
                    world.kernel, world.engine) > 0);
  }
}

// The ingest as knowledge_ingest makes it: the namespace read and the graph
// changed under both locks.
void ingest(World& world) {
  all_or_nothing(
      [](const Kernel& held, KnowledgeGraph& into) {
        std::vector<MemPacket> stored = held.packets_in_namespace(kNamespace);
        into.ingest_packets(pointers_to(stored), 3);
      },
      world.kernel, world.graph);
}

void ingest_into_engine(World& world) {
  all_or_nothing(
      [&](const Kernel& held, BindingEngine& into) {
        into.ingest_namespace(held, kNamespace, world.pid);
      },
      world.kernel, world.engine);
}

std::string graph_view(World& world) {
  return world.graph.all_or_nothing([](const KnowledgeGraph& g) { return describe(g); });
}
std::string engine_view(World& world) { return world.describe_engine(); }

TEST(KnowledgeIngestAllocationFailure, AFailedIngestLeavesTheGraphAsItWas) {
  sweep([](World&) {}, ingest, graph_view);
}

TEST(KnowledgeIngestAllocationFailure, AFailedIngestOfWhatTheGraphHoldsLeavesItAsItWas) {
  sweep(ingest, ingest, graph_view);
}

TEST(KnowledgeIngestAllocationFailure, AFailedEngineIngestLeavesTheEngineAsItWas) {
  sweep([](World&) {}, ingest_into_engine, engine_view);
  sweep(ingest_into_engine, ingest_into_engine, engine_view);
}

TEST(KnowledgeIngestAllocationFailure, FailedSingleAddsLeaveTheGraphAsItWas) {
  // A seventeenth tag (the entity's tag set is made) with text attributes.
  sweep([](World&) {},
        [](World& world) {
          world.graph.all_or_nothing([](KnowledgeGraph& graph) {
            graph.add_entity("alpha", "other", JsonMap{{"text", "newer"}}, std::vector<std::string>{"t9"},
                             7, 1, Cid());
          });
        },
        graph_view);
  // A ninth edge from one source (its edges enter the edge index), then a
  // merge into one of them.
  for (const char* to : {"x8", "x3"}) {
    sweep([](World&) {},
          [&](World& world) {
            world.graph.all_or_nothing([&](KnowledgeGraph& graph) {
              graph.add_edge("hub", to, "r", 2.0, 7, 1, Cid());
            });
          },
          graph_view);
  }
}

TEST(KnowledgeIngestAllocationFailure, AFailedCompilationLeavesTheEngineAsItWas) {
  // Names new to the engine's graph beside one it holds once ingested.
  const auto compile = [](World& world) {
    all_or_nothing(
        [&](Kernel& held, BindingEngine& into) {
          ASSERT_TRUE(into.compile_knowledge(held, world.pid, "An insight", {"c1"},
                                             {"alpha", "fresh", "fresher"}, 0.75, 2)
                          .ok());
        },
        world.kernel, world.engine);
  };
  const auto view = [](World& world) {
    const std::size_t compiled = world.engine.all_or_nothing(
        [](const BindingEngine& e) { return e.compiled().size(); });
    return world.describe_engine() + "compiled " + std::to_string(compiled) + "\n";
  };
  sweep([](World&) {}, compile, view);
  sweep(ingest_into_engine, compile, view);
}

// DistinctList makes room in its set with make_room_for: once made, inserts
// up to that count must not allocate (a flat set's reserve promises it).
TEST(KnowledgeIngestAllocationFailure, AReservedDistinctListAppendsWithoutAllocating) {
  std::vector<int> list;
  DistinctList<int> keeper;
  keeper.make_room_for(list, 1000);
  AllocationFailureScope failure(0);
  for (int i = 0; i < 1000; ++i) keeper.append(list, i * 7919);
  EXPECT_TRUE(allocation_failure_pending());
  EXPECT_EQ(list.size(), 1000u);
}

}  // namespace
}  // namespace qel::testing
