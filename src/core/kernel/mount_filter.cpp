/*
 * Picks the mount that covers a namespace and tests packets against its filters. `handle_mem_read`
 * calls `covering_mount` first and then passes the packet it built to `mount_accepts`, where one
 * rejecting filter is enough to refuse.
 */
#include "core/kernel/mount_filter.h"

#include <algorithm>

#include "core/kernel/namespace_path.h"

namespace qel {
namespace {

// Only a final "*" is special: "ab*" accepts "ab" and "abc", and "*" alone accepts everything.
bool pattern_matches(std::string_view pattern, std::string_view entity) {
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return entity.starts_with(pattern);
  }
  return entity == pattern;
}

template <class T>
bool listed(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool mount_filter_accepts(const MountFilter& filter, const MemPacket& packet) {
  if (filter.packet_types && !listed(*filter.packet_types, packet.content.packet_type))
    return false;
  if (filter.time_range) {
    const auto [from, to] = *filter.time_range;
    if (packet.index.ts < from || packet.index.ts > to) return false;
  }
  // A packet without entities skips this condition, while a present but empty pattern list rejects
  // any packet that has some.
  if (filter.entity_filter && !packet.content.entities.empty()) {
    bool any = false;
    for (const auto& pattern : *filter.entity_filter)
      for (const auto& entity : packet.content.entities)
        if (pattern_matches(pattern, entity)) any = true;
    if (!any) return false;
  }
  if (filter.tier_filter && !listed(*filter.tier_filter, packet.tier)) return false;
  return true;
}

bool mount_accepts(const NamespaceMount& mount, const MemPacket& packet) {
  return std::all_of(mount.filters.begin(), mount.filters.end(),
                     [&packet](const MountFilter& filter) {
                       return mount_filter_accepts(filter, packet);
                     });
}

const NamespaceMount* covering_mount(const std::vector<NamespaceMount>& mounts,
                                     std::string_view ns) {
  // List order decides, not depth: with mounts on "a" and then "a/b", the namespace "a/b/c" gets
  // "a".
  for (const NamespaceMount& mount : mounts)
    if (namespace_within(ns, mount.source)) return &mount;
  return nullptr;
}

}  // namespace qel
