#pragma once
// Namespace grants from their owners to other agents, keyed by the pair
// (grantee pid, namespace). A second index by grantee lets a reader find its
// own grants without walking everyone else's.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/kernel/text_hash.h"

namespace qel {

struct AccessGrantEntry {
  bool read = false;
  bool write = false;
  // Absent or 0: permanent. Otherwise the grant has lapsed once `now` is
  // past it (a negative time has always lapsed).
  std::optional<int64_t> expires_at;

  bool permanent() const { return !expires_at || *expires_at == 0; }
  bool expired_at(int64_t now) const { return !permanent() && *expires_at < now; }

  bool operator==(const AccessGrantEntry&) const = default;
};

class AccessGrantTable {
 public:
  using Namespaces = std::unordered_map<std::string, AccessGrantEntry,
                                        TextHash, std::equal_to<>>;

  // Inserts or replaces the grant of the pair; returns the entry it
  // replaced, if any.
  std::optional<AccessGrantEntry> put(const std::string& grantee,
                                      const std::string& ns,
                                      AccessGrantEntry entry);
  // Removes the grant of the pair; true when there was one.
  bool erase(std::string_view grantee, std::string_view ns);
  const AccessGrantEntry* find(std::string_view grantee,
                               std::string_view ns) const;

  // Every grant held by `grantee`, keyed by namespace (null when none).
  const Namespaces* grants_of(std::string_view grantee) const;

  std::size_t size() const { return size_; }

  // Calls fn(grantee, namespace, entry) for every grant, in no fixed order.
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const auto& [grantee, spaces] : by_grantee_)
      for (const auto& [ns, entry] : spaces) fn(grantee, ns, entry);
  }

 private:
  std::unordered_map<std::string, Namespaces, TextHash, std::equal_to<>>
      by_grantee_;
  std::size_t size_ = 0;
};

}  // namespace qel
