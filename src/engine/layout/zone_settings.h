/*
 * Lists the choices for each of the three settings and pairs every enumerator, through an
 * EnumTraits specialization, with its shown text and its identifier.
 */
#pragma once
// How a storage zone keeps its entries: persistence, retention and
// replication. The texts are how the storage tree shows them.
#include <array>
#include <cstdint>

#include "core/enums/enum_table.h"

namespace qel {

enum class Persistence : std::uint8_t { Volatile, Persist, Append };
// In StorageZone, Ttl goes with ttl_ms, while Quota and Window both take their number from
// max_entries.
enum class Retention : std::uint8_t { Forever, Ttl, Quota, Window };
enum class Replication : std::uint8_t { Local, Cluster, Quorum, Never, OnDemand };

template <>
struct EnumTraits<Persistence> {
  static constexpr std::string_view type_name = "Persistence";
  // The array length is written out, so a new enumerator needs both its own row and a higher
  // count; a row too many does not compile.
  static constexpr std::array<EnumVariant<Persistence>, 3> variants{{
      {Persistence::Volatile, "volatile", "Volatile"},
      {Persistence::Persist, "persist", "Persist"},
      {Persistence::Append, "append", "Append"},
  }};
};

template <>
struct EnumTraits<Retention> {
  static constexpr std::string_view type_name = "Retention";
  static constexpr std::array<EnumVariant<Retention>, 4> variants{{
      {Retention::Forever, "forever", "Forever"},
      {Retention::Ttl, "ttl", "Ttl"},
      {Retention::Quota, "quota", "Quota"},
      {Retention::Window, "window", "Window"},
  }};
};

template <>
struct EnumTraits<Replication> {
  static constexpr std::string_view type_name = "Replication";
  // Text and identifier can differ by more than case: OnDemand is shown as "on-demand", and Never
  // alone is shown in capitals.
  static constexpr std::array<EnumVariant<Replication>, 5> variants{{
      {Replication::Local, "local", "Local"},
      {Replication::Cluster, "cluster", "Cluster"},
      {Replication::Quorum, "quorum", "Quorum"},
      {Replication::Never, "NEVER", "Never"},
      {Replication::OnDemand, "on-demand", "OnDemand"},
  }};
};

}  // namespace qel
