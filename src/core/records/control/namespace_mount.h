#pragma once
// Another namespace made visible to an agent, with the filters that a packet
// read through the mount must pass.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/enums/region_enums.h"
#include "core/records/memory/memory_enums.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

// Every field is a condition when present and no condition when absent. A
// present but empty list accepts no packet, so "absent" and "empty" differ.
struct MountFilter {
  std::optional<std::vector<PacketType>> packet_types;
  std::optional<std::pair<int64_t, int64_t>> time_range;  // [start, end], ms
  std::optional<std::vector<std::string>> entity_filter;
  std::optional<std::vector<MemoryTier>> tier_filter;
  std::optional<uint64_t> max_packets;

  bool operator==(const MountFilter&) const = default;
};

struct NamespaceMount {
  std::string source;
  std::string mount_point;
  MountMode mode = MountMode::ReadOnly;
  std::vector<MountFilter> filters;

  bool operator==(const NamespaceMount&) const = default;
};

// A time range [start, end]: a JSON array of exactly two integers.
template <>
struct JsonCodec<std::pair<int64_t, int64_t>> {
  static void write(JsonWriter& w, const std::pair<int64_t, int64_t>& range);
  static bool read(JsonReader& r, std::pair<int64_t, int64_t>& range);
};

template <>
struct RecordSchema<MountFilter> {
  static constexpr std::string_view name = "MountFilter";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("packet_types", &MountFilter::packet_types).written_when_present(),
        field("time_range", &MountFilter::time_range).written_when_present(),
        field("entity_filter", &MountFilter::entity_filter).written_when_present(),
        field("tier_filter", &MountFilter::tier_filter).written_when_present(),
        field("max_packets", &MountFilter::max_packets).written_when_present());
    return f;
  }
};

template <>
struct RecordSchema<NamespaceMount> {
  static constexpr std::string_view name = "NamespaceMount";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("source", &NamespaceMount::source),
        field("mount_point", &NamespaceMount::mount_point),
        field("mode", &NamespaceMount::mode),
        field("filters", &NamespaceMount::filters).or_default());
    return f;
  }
};

}  // namespace qel
