/*
 * Two enumerations with a text table each, in matching order, so that the templates of
 * enum_table.h can use a value's number as its row.
 */
#pragma once
// The access mode of a namespace mount and the eviction policy of a memory
// region.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/enums/enum_table.h"

namespace qel {

// The modes are exclusive numbers and cannot be combined as bits: ReadWrite (1) | Execute (2)
// gives 3, which is Sealed.
enum class MountMode : uint8_t {
  ReadOnly,
  ReadWrite,
  Execute,
  Sealed,
};

template <>
struct EnumTraits<MountMode> {
  static constexpr std::string_view type_name = "MountMode";
  static constexpr std::array<EnumVariant<MountMode>, 4> variants{{
      {MountMode::ReadOnly, "read_only", "ReadOnly"},
      {MountMode::ReadWrite, "read_write", "ReadWrite"},
      {MountMode::Execute, "execute", "Execute"},
      {MountMode::Sealed, "sealed", "Sealed"},
  }};
};

// A value-initialised policy is Lru, the enumerator numbered 0; Never is 5 and has to be set
// explicitly.
enum class EvictionPolicy : uint8_t {
  Lru,
  Fifo,
  Ttl,
  Priority,
  SummarizeEvict,
  Never,
};

template <>
struct EnumTraits<EvictionPolicy> {
  static constexpr std::string_view type_name = "EvictionPolicy";
  static constexpr std::array<EnumVariant<EvictionPolicy>, 6> variants{{
      {EvictionPolicy::Lru, "lru", "Lru"},
      {EvictionPolicy::Fifo, "fifo", "Fifo"},
      {EvictionPolicy::Ttl, "ttl", "Ttl"},
      {EvictionPolicy::Priority, "priority", "Priority"},
      {EvictionPolicy::SummarizeEvict, "summarize_evict", "SummarizeEvict"},
      {EvictionPolicy::Never, "never", "Never"},
  }};
};

}  // namespace qel
