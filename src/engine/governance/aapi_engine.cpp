// The engine's construction and its append-only records.
#include "engine/governance/aapi_engine.h"

#include <utility>

#include "core/ids/uuid_v4.h"
#include "core/sync/make_room.h"

namespace qel {
namespace {

// Every record, or those of one agent, in the order appended.
template <class Record>
std::vector<Record> records_of(const std::vector<Record>& records,
                               std::optional<std::string_view> agent_pid) {
  // Only an absent agent selects everything; an empty string is a filter like any other and
  // matches records whose agent_pid is empty.
  if (!agent_pid) return records;
  std::vector<Record> out;
  for (const Record& record : records)
    if (record.agent_pid == *agent_pid) out.push_back(record);
  return out;
}

}  // namespace

AapiEngine::AapiEngine() : AapiEngine(std::make_shared<SystemClock>()) {}

// The clock is shared with the caller and must not be null, as now() dereferences it unchecked.
AapiEngine::AapiEngine(std::shared_ptr<KernelClock> clock) : clock_(std::move(clock)) {}

ActionRecord AapiEngine::record_action(std::string intent, std::string action, std::string target,
                                       std::string agent_pid, std::string outcome,
                                       std::vector<std::string> evidence,
                                       std::optional<double> confidence,
                                       std::vector<std::string> regulations) {
  // Fields are filled by position, and several neighbours are strings, so a swapped pair would
  // still compile. The agent stands fifth here but second in an interaction record.
  ActionRecord record{new_uuid_v4(),         std::move(intent),   std::move(action),
                      std::move(target),     std::move(agent_pid), std::move(outcome),
                      std::move(evidence),   confidence,          std::move(regulations),
                      now()};
  // One copy is stored and the other returned, so the caller's record is unaffected by later
  // growth of the list. Copying and making room come before the append, so a failure in either
  // leaves no record added.
  ActionRecord kept = record;
  make_room_for(actions_, 1);
  actions_.push_back(std::move(kept));
  return record;
}

std::vector<ActionRecord> AapiEngine::list_actions(
    std::optional<std::string_view> agent_pid) const {
  return records_of(actions_, agent_pid);
}

InteractionRecord AapiEngine::log_interaction(std::string agent_pid, std::string itype,
                                              std::string target, std::string operation,
                                              std::string status, std::uint64_t duration_ms,
                                              std::optional<std::uint64_t> tokens,
                                              std::optional<double> cost_usd) {
  // Absent tokens or cost are stored as absent, not as 0, which keeps "not measured" apart from
  // "none used".
  InteractionRecord record{new_uuid_v4(),        std::move(agent_pid), std::move(itype),
                           std::move(target),    std::move(operation), std::move(status),
                           duration_ms,          tokens,               cost_usd,
                           now()};
  // Same order as in record_action: copy, make room, then move the copy in.
  InteractionRecord kept = record;
  make_room_for(interactions_, 1);
  interactions_.push_back(std::move(kept));
  return record;
}

std::vector<InteractionRecord> AapiEngine::list_interactions(
    std::optional<std::string_view> agent_pid) const {
  // Scans the whole list for each filtered call and returns copies, which stay valid as more
  // interactions are logged.
  return records_of(interactions_, agent_pid);
}

}  // namespace qel
