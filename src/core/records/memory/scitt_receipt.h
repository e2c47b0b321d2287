#pragma once
// A transparency receipt: a statement registered in a hash-tree log. Only
// its JSON form is fixed; nothing in the system computes one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/records/memory/root32.h"
#include "core/schema/cid_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct ScittReceipt {
  std::string receipt_id;
  std::string statement_id;
  uint64_t log_entry = 0;
  Root32 tree_root{};
  uint64_t tree_size = 0;
  std::vector<Root32> inclusion_proof;
  int64_t registered_at = 0;
  std::optional<Cid> receipt_cid;

  bool operator==(const ScittReceipt&) const = default;
};

// ---- field table --------------------------------------------------------
// JSON form only: no CBOR form, no debug text.

template <>
struct RecordSchema<ScittReceipt> {
  static constexpr std::string_view name = "ScittReceipt";
  static constexpr bool has_debug_text = false;
  static const auto& fields() {
    using R = ScittReceipt;
    static const auto f = std::make_tuple(
        field("receipt_id", &R::receipt_id),
        field("statement_id", &R::statement_id),
        field("log_entry", &R::log_entry),
        field("tree_root", &R::tree_root),
        field("tree_size", &R::tree_size),
        field("inclusion_proof", &R::inclusion_proof),
        field("registered_at", &R::registered_at),
        field("receipt_cid", &R::receipt_cid));
    return f;
  }
};

template <>
struct CborCodec<ScittReceipt>;  // no CBOR form

}  // namespace qel
