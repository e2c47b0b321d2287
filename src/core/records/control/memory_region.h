/*
 * Describes an agent's memory region as plain data and maps it to JSON. The region embeds its
 * protection flags by value, and each struct has its own field table. Quotas and usage counters
 * are separate members that nothing here compares or updates, so code that changes a region must
 * maintain the counters itself.
 */
#pragma once
// An agent's memory: quotas, usage counters, access flags and eviction policy.
#include <cstdint>
#include <string>
#include <tuple>

#include "core/enums/region_enums.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

// By default the owner may read, write, execute and evict without approval, and only sharing is
// off.
struct MemoryProtection {
  bool read = true;
  bool write = true;  // false refuses every write of the owner
  bool execute = true;
  bool share = false;
  bool evict = true;  // false refuses every eviction of the owner
  bool requires_approval = false;

  bool operator==(const MemoryProtection&) const = default;
};

struct MemoryRegion {
  // Named with an underscore because namespace is a keyword; the table uses the plain key.
  std::string namespace_;
  uint64_t quota_packets = 0;  // 0 means no limit
  uint64_t quota_tokens = 0;
  uint64_t quota_bytes = 0;
  uint64_t used_packets = 0;
  uint64_t used_tokens = 0;
  uint64_t used_bytes = 0;
  MemoryProtection protection;
  EvictionPolicy eviction_policy = EvictionPolicy::Lru;
  bool sealed = false;

  bool operator==(const MemoryRegion&) const = default;
};

template <>
struct RecordSchema<MemoryProtection> {
  static constexpr std::string_view name = "MemoryProtection";
  static const auto& fields() {
    // Each fallback repeats its member initializer. The true ones must be explicit, since a
    // value-initialized bool is false and would turn the permission off.
    static const auto f = std::make_tuple(
        field("read", &MemoryProtection::read).or_default(true),
        field("write", &MemoryProtection::write).or_default(true),
        field("execute", &MemoryProtection::execute).or_default(true),
        field("share", &MemoryProtection::share).or_default(false),
        field("evict", &MemoryProtection::evict).or_default(true),
        field("requires_approval", &MemoryProtection::requires_approval)
            .or_default(false));
    return f;
  }
};

template <>
struct RecordSchema<MemoryRegion> {
  static constexpr std::string_view name = "MemoryRegion";
  static const auto& fields() {
    // Quotas, counters and sealed carry a fallback, but protection and eviction_policy do not. The
    // fallbacks in MemoryProtection's table belong to single flags and do not stand in for the
    // whole object.
    static const auto f = std::make_tuple(
        field("namespace", &MemoryRegion::namespace_),
        field("quota_packets", &MemoryRegion::quota_packets).or_default(),
        field("quota_tokens", &MemoryRegion::quota_tokens).or_default(),
        field("quota_bytes", &MemoryRegion::quota_bytes).or_default(),
        field("used_packets", &MemoryRegion::used_packets).or_default(),
        field("used_tokens", &MemoryRegion::used_tokens).or_default(),
        field("used_bytes", &MemoryRegion::used_bytes).or_default(),
        field("protection", &MemoryRegion::protection),
        field("eviction_policy", &MemoryRegion::eviction_policy),
        field("sealed", &MemoryRegion::sealed).or_default());
    return f;
  }
};

}  // namespace qel
