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
#include "core/sync/make_room.h"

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

  using ByGrantee = std::unordered_map<std::string, Namespaces, TextHash, std::equal_to<>>;

  // A grant ready to be filed under its pair: the grant it replaces, or a
  // new entry made apart (in a grantee's map of its own for the grantee's
  // first grant) with room made for it. Preparing changes nothing.
  class [[nodiscard]] PreparedPut {
   public:
    PreparedPut(PreparedPut&&) noexcept = default;
    PreparedPut& operator=(PreparedPut&&) = delete;
    // Whether filing it replaces a grant held for the pair.
    bool replaces() const { return !grant_->made(); }

   private:
    friend class AccessGrantTable;
    PreparedPut(EntryToFile<ByGrantee> grantee, AccessGrantEntry entry)
        : grantee_(std::move(grantee)), entry_(entry) {}
    EntryToFile<ByGrantee> grantee_;  // the grantee's map
    AccessGrantEntry entry_;
    std::optional<EntryToFile<Namespaces>> grant_;  // the grant in it
  };
  PreparedPut prepare_put(const std::string& grantee, const std::string& ns,
                          AccessGrantEntry entry);
  // Files the prepared grant; returns the entry it replaced, if any.
  // Allocates nothing.
  std::optional<AccessGrantEntry> commit(PreparedPut&& prepared) noexcept;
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
  friend class KernelTestAccess;  // tests read the whole state
  ByGrantee by_grantee_;
  std::size_t size_ = 0;
};

}  // namespace qel
