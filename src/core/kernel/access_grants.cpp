/*
 * Keeps grants in a map of maps, grantee first and then namespace, with a separate count of pairs.
 * A put has two steps: prepare_put makes whatever is new, and commit files it without failing.
 */
#include "core/kernel/access_grants.h"

#include "core/sync/make_room.h"

namespace qel {

AccessGrantTable::PreparedPut AccessGrantTable::prepare_put(const std::string& grantee,
                                                            const std::string& ns,
                                                            AccessGrantEntry entry) {
  PreparedPut prepared(entry_to_file(by_grantee_, grantee), entry);
  // The inner entry is prepared in the grantee's map, whether that map is already filed or still
  // apart.
  prepared.grant_.emplace(entry_to_file(prepared.grantee_.value(), ns, entry));
  return prepared;
}

std::optional<AccessGrantEntry> AccessGrantTable::commit(PreparedPut&& prepared) noexcept {
  std::optional<AccessGrantEntry> previous;
  // The old grant is copied out before it is overwritten below. Only a new pair raises the count.
  if (prepared.replaces()) previous = prepared.grant_->value();
  else ++size_;
  prepared.grantee_.file();
  prepared.grant_->file() = prepared.entry_;
  return previous;
}

bool AccessGrantTable::erase(std::string_view grantee, std::string_view ns) {
  auto outer = by_grantee_.find(grantee);
  if (outer == by_grantee_.end()) return false;
  auto inner = outer->second.find(ns);
  if (inner == outer->second.end()) return false;
  outer->second.erase(inner);
  // A grantee's last grant takes its map along, so grants_of gives null for it and not an empty
  // map.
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
