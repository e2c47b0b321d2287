#include "core/kernel/access_grants.h"

namespace qel {

std::optional<AccessGrantEntry> AccessGrantTable::put(const std::string& grantee,
                                                      const std::string& ns,
                                                      AccessGrantEntry entry) {
  auto outer = by_grantee_.find(grantee);
  if (outer == by_grantee_.end()) {
    // A grantee's first grant: its map is made whole before it is filed,
    // so a failure leaves the table as it was.
    Namespaces spaces;
    spaces.try_emplace(ns, entry);
    by_grantee_.try_emplace(grantee, std::move(spaces));
    ++size_;
    return std::nullopt;
  }
  auto [it, inserted] = outer->second.try_emplace(ns, entry);
  if (inserted) {
    ++size_;
    return std::nullopt;
  }
  std::optional<AccessGrantEntry> previous = it->second;
  it->second = entry;
  return previous;
}

bool AccessGrantTable::erase(std::string_view grantee, std::string_view ns) {
  auto outer = by_grantee_.find(grantee);
  if (outer == by_grantee_.end()) return false;
  auto inner = outer->second.find(ns);
  if (inner == outer->second.end()) return false;
  outer->second.erase(inner);
  if (outer->second.empty()) by_grantee_.erase(outer);
  --size_;
  return true;
}

const AccessGrantEntry* AccessGrantTable::find(std::string_view grantee,
                                               std::string_view ns) const {
  const Namespaces* spaces = grants_of(grantee);
  if (spaces == nullptr) return nullptr;
  auto it = spaces->find(ns);
  return it == spaces->end() ? nullptr : &it->second;
}

const AccessGrantTable::Namespaces* AccessGrantTable::grants_of(
    std::string_view grantee) const {
  auto it = by_grantee_.find(grantee);
  return it == by_grantee_.end() ? nullptr : &it->second;
}

}  // namespace qel
