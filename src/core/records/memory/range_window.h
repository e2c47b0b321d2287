#pragma once
// Range windows and write-ahead entries: values the kernel stores can hold.
// Nothing in the system cuts a window or logs an entry; only their JSON
// forms are fixed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/records/memory/memory_enums.h"
#include "core/records/memory/root32.h"
#include "core/schema/cid_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct RangeWindow {
  uint64_t sn = 0;
  std::string page_code;
  int64_t event_time_start = 0;
  int64_t event_time_end = 0;
  int64_t ingest_time = 0;
  std::vector<Cid> leaf_cids;
  uint64_t token_count = 0;
  uint32_t packet_count = 0;
  Root32 rw_root{};
  Root32 prev_rw_root{};
  uint64_t tree_size = 0;
  BoundaryReason boundary_reason = BoundaryReason::TokenLimit;
  std::string namespace_;  // keyed "namespace"
  std::string agent_pid;
  std::optional<std::string> session_id;
  MemoryTier tier = MemoryTier::Hot;
  MemoryScope scope = MemoryScope::Working;
  bool sealed = false;
  std::vector<std::string> entities;

  bool operator==(const RangeWindow&) const = default;
};

struct WalEntry {
  Cid cid;
  int64_t timestamp = 0;
  uint64_t token_count = 0;
  std::optional<std::string> session_id;
  std::vector<std::string> entities;

  bool operator==(const WalEntry&) const = default;
};

// ---- field tables -------------------------------------------------------
// JSON forms only: no CBOR form, no debug text.

template <>
struct RecordSchema<RangeWindow> {
  static constexpr std::string_view name = "RangeWindow";
  static constexpr bool has_debug_text = false;
  static const auto& fields() {
    using R = RangeWindow;
    static const auto f = std::make_tuple(
        field("sn", &R::sn),
        field("page_code", &R::page_code),
        field("event_time_start", &R::event_time_start),
        field("event_time_end", &R::event_time_end),
        field("ingest_time", &R::ingest_time),
        field("leaf_cids", &R::leaf_cids),
        field("token_count", &R::token_count),
        field("packet_count", &R::packet_count),
        field("rw_root", &R::rw_root),
        field("prev_rw_root", &R::prev_rw_root),
        field("tree_size", &R::tree_size),
        field("boundary_reason", &R::boundary_reason),
        field("namespace", &R::namespace_),
        field("agent_pid", &R::agent_pid),
        field("session_id", &R::session_id),
        field("tier", &R::tier),
        field("scope", &R::scope),
        field("sealed", &R::sealed),
        field("entities", &R::entities).or_default());
    return f;
  }
};

template <>
struct RecordSchema<WalEntry> {
  static constexpr std::string_view name = "WalEntry";
  static constexpr bool has_debug_text = false;
  static const auto& fields() {
    using R = WalEntry;
    static const auto f = std::make_tuple(
        field("cid", &R::cid),
        field("timestamp", &R::timestamp),
        field("token_count", &R::token_count),
        field("session_id", &R::session_id),
        field("entities", &R::entities));
    return f;
  }
};

template <>
struct CborCodec<RangeWindow>;  // no CBOR form
template <>
struct CborCodec<WalEntry>;  // no CBOR form

// The JSON form of a write-ahead list: one array of entries, written and
// read as a whole.
void write_wal_entries_json(const std::vector<WalEntry>& entries, std::string& out);
JsonResult<std::vector<WalEntry>> read_wal_entries_json(std::string_view text);

}  // namespace qel
