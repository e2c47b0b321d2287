#include "core/kernel/access_grants.h"

#include "core/sync/make_room.h"

namespace qel {

AccessGrantTable::PreparedPut AccessGrantTable::prepare_put(const std::string& grantee,
                                                            const std::string& ns,
                                                            AccessGrantEntry entry) {
  PreparedPut prepared;
  prepared.entry_ = entry;
  const auto outer = by_grantee_.find(grantee);
  if (outer == by_grantee_.end()) {
    // A grantee's first grant: its map is made whole apart.
    prepared.grantee_ = entry_made_apart(by_grantee_, grantee);
    prepared.grantee_.mapped().try_emplace(ns, entry);
    make_room_for(by_grantee_);
    return prepared;
  }
  Namespaces& spaces = outer->second;
  if (const auto held = spaces.find(ns); held != spaces.end()) {
    prepared.replaced_ = &held->second;
    return prepared;
  }
  prepared.spaces_ = &spaces;
  prepared.in_spaces_ = entry_made_apart(spaces, ns, entry);
  make_room_for(spaces);
  return prepared;
}

std::optional<AccessGrantEntry> AccessGrantTable::commit(PreparedPut&& prepared) noexcept {
  if (prepared.replaced_ != nullptr) {
    std::optional<AccessGrantEntry> previous = *prepared.replaced_;
    *prepared.replaced_ = prepared.entry_;
    return previous;
  }
  if (prepared.spaces_ != nullptr)
    prepared.spaces_->insert(std::move(prepared.in_spaces_));
  else
    by_grantee_.insert(std::move(prepared.grantee_));
  ++size_;
  return std::nullopt;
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
