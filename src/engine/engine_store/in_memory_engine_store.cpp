/*
 * Keeps the engine's records in process memory: logs and other appended entries in sequences,
 * keyed records in one map per kind, and folders in a map from namespace to owner, description,
 * creation time and entries. The record methods are thin calls to the templates at the top, which
 * store, copy out, filter and sort. Folder writes pass through two steps, building a folder
 * outside the store and then committing it, so that a failed allocation does not leave a half-made
 * folder behind. Folder values are held as compact JSON text and parsed when a caller asks for a
 * JsonValue.
 */
#include "engine/engine_store/in_memory_engine_store.h"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

#include "core/text/unicode_text.h"
#include "engine/engine_store/folder_value.h"

namespace qel {
namespace {

// The one success value that the methods without a payload return a copy of.
const EngineStore::Done kDone{std::monostate{}};

// Stores a copy of the record under its own `key` field. A record already there is replaced whole,
// with no merging of fields, so a put that means to change one field must carry the others too.
template <class Map, class Record>
void put_record(Map& map, const Record& record) {
  const auto found = map.find(record.key);
  if (found != map.end()) {
    found->second = record;
  } else {
    map.emplace(record.key, record);
  }
}

// Returns a copy, so the result stays good when the map changes later. A missing key is an empty
// optional, which the get methods pass on as a success and not as a failure.
template <class Map>
auto get_record(const Map& map, std::string_view key)
    -> std::optional<typename Map::mapped_type> {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// Tells whether the key was there. The delete methods here ignore the answer, so deleting an
// absent key succeeds and a delete can be repeated.
template <class Map>
bool erase_key(Map& map, std::string_view key) {
  const auto found = map.find(key);
  if (found == map.end()) return false;
  map.erase(found);
  return true;
}

// Copies the records out in the map's own iteration order; the key is not returned apart from the
// record.
template <class Map>
auto all_records(const Map& map) -> std::vector<typename Map::mapped_type> {
  std::vector<typename Map::mapped_type> out;
  out.reserve(map.size());
  for (const auto& [key, record] : map) out.push_back(record);
  return out;
}

// Copies of the items that `keep` accepts, in their order.
template <class Range, class Keep>
auto select(const Range& items, Keep keep) {
  // Dereferencing a const range's iterator gives a const reference, which a vector cannot hold, so
  // the element type is stripped down to the plain value type.
  std::vector<std::remove_cvref_t<decltype(*std::begin(items))>> out;
  for (const auto& item : items) {
    if (keep(item)) out.push_back(item);
  }
  return out;
}

// The counterpart of select for maps: `keep` sees the record alone, and the copies come out in the
// map's iteration order.
template <class Map, class Keep>
auto select_records(const Map& map, Keep keep) -> std::vector<typename Map::mapped_type> {
  std::vector<typename Map::mapped_type> out;
  for (const auto& [key, record] : map) {
    if (keep(record)) out.push_back(record);
  }
  return out;
}

// Newest first by `time`; equal times keep their order. At most `limit`.
template <class T>
std::vector<T> newest_first(std::vector<T> items, std::uint64_t limit) {
  // The comparison must stay strict, since a sort needs equal items to compare false both ways.
  // Times 5, 9, 5 with a limit of 2 give 9 and then the first of the two 5s.
  std::stable_sort(items.begin(), items.end(),
                   [](const T& a, const T& b) { return a.time > b.time; });
  // Cutting comes after sorting, or newer items late in the input would be lost. The cast loses
  // nothing, because the limit is below a size_t here.
  if (limit < items.size()) items.resize(static_cast<std::size_t>(limit));
  return items;
}

}  // namespace

InMemoryEngineStore::InMemoryEngineStore()
    : InMemoryEngineStore(std::make_shared<SystemClock>()) {}

// The clock stamps the creation time of new folders and must not be null, since it is dereferenced
// without a check. The purge methods do not consult it; they take `now` from their caller.
InMemoryEngineStore::InMemoryEngineStore(std::shared_ptr<KernelClock> clock)
    : clock_(std::move(clock)) {}

// ---- log ----------------------------------------------------------------

EngineStore::Done InMemoryEngineStore::append_log_entry(const LogEntry& entry) {
  log_entries_.push_back(entry);
  return kDone;
}

// Scans the entries in the order they were appended and returns those that pass all the filters
// that are set; an unset filter lets everything through. Both time bounds are inclusive: from 10
// to 20 keeps entries at 10 and at 20. A limit therefore keeps the earliest appended matches, not
// the newest.
EngineStore::Result<std::vector<LogEntry>> InMemoryEngineStore::query_log(
    const LogQuery& query) const {
  std::vector<LogEntry> out;
  // The limit below is tested after an entry is added, so without this line a limit of 0 would
  // still return one entry.
  if (query.limit && *query.limit == 0) return out;
  for (const LogEntry& e : log_entries_) {
    if (query.from && e.time < *query.from) continue;
    if (query.to && e.time > *query.to) continue;
    // field2 is optional in the entry as well: an entry without one fails a query that names one,
    // and the check for presence must come before the dereference.
    if (query.field2 && (!e.field2 || *e.field2 != *query.field2)) continue;
    if (query.field1 && e.field1 != *query.field1) continue;
    if (query.field7 && e.field7 != *query.field7) continue;
    out.push_back(e);
    if (query.limit && out.size() >= *query.limit) break;
  }
  return out;
}

EngineStore::Result<std::uint64_t> InMemoryEngineStore::log_len() const {
  return static_cast<std::uint64_t>(log_entries_.size());
}

// ---- keyed records ------------------------------------------------------

EngineStore::Done InMemoryEngineStore::put_vector_record(const VectorRecord& record) {
  put_record(vector_records_, record);
  return kDone;
}

EngineStore::Result<std::optional<VectorRecord>> InMemoryEngineStore::get_vector_record(
    std::string_view key) const {
  return get_record(vector_records_, key);
}

EngineStore::Done InMemoryEngineStore::put_dual_text_record(const DualTextRecord& record) {
  put_record(dual_text_records_, record);
  return kDone;
}

EngineStore::Result<std::optional<DualTextRecord>> InMemoryEngineStore::get_dual_text_record(
    std::string_view key) const {
  return get_record(dual_text_records_, key);
}

EngineStore::Result<std::vector<DualTextRecord>> InMemoryEngineStore::list_dual_text_records()
    const {
  return all_records(dual_text_records_);
}

EngineStore::Done InMemoryEngineStore::put_vector_document(const VectorDocument& record) {
  put_record(vector_documents_, record);
  return kDone;
}

EngineStore::Result<std::optional<VectorDocument>> InMemoryEngineStore::get_vector_document(
    std::string_view key) const {
  return get_record(vector_documents_, key);
}

EngineStore::Done InMemoryEngineStore::put_expiring_record(const ExpiringRecord& record) {
  put_record(expiring_records_, record);
  return kDone;
}

// Does not look at the expiry time: a record past it is still returned until a purge or a delete
// removes it.
EngineStore::Result<std::optional<ExpiringRecord>> InMemoryEngineStore::get_expiring_record(
    std::string_view key) const {
  return get_record(expiring_records_, key);
}

EngineStore::Done InMemoryEngineStore::delete_expiring_record(std::string_view key) {
  erase_key(expiring_records_, key);
  return kDone;
}

// Removes the records whose expiry lies strictly before `now` and returns how many went. With
// expires_at 100, a record survives a purge at 100 and goes at 101. A record with no expires_at is
// never purged.
EngineStore::Result<std::uint64_t> InMemoryEngineStore::purge_expiring_records(
    std::int64_t now) {
  return static_cast<std::uint64_t>(std::erase_if(expiring_records_, [now](const auto& item) {
    return item.second.expires_at && *item.second.expires_at < now;
  }));
}

EngineStore::Result<std::vector<ExpiringRecord>> InMemoryEngineStore::list_expiring_records(
    std::string_view text) const {
  return select_records(expiring_records_,
                        [text](const ExpiringRecord& r) { return r.field2 == text; });
}

EngineStore::Done InMemoryEngineStore::put_text_record(const TextRecord& record) {
  put_record(text_records_, record);
  return kDone;
}

EngineStore::Result<std::optional<TextRecord>> InMemoryEngineStore::get_text_record(
    std::string_view key) const {
  return get_record(text_records_, key);
}

EngineStore::Result<std::vector<TextRecord>> InMemoryEngineStore::list_text_records(
    std::string_view text) const {
  return select_records(text_records_, [text](const TextRecord& r) { return r.field4 == text; });
}

EngineStore::Done InMemoryEngineStore::append_write_only_entry(const WriteOnlyEntry& entry) {
  write_only_entries_.push_back(entry);
  return kDone;
}

EngineStore::Done InMemoryEngineStore::append_score(const ScoreEntry& entry) {
  score_entries_.push_back(entry);
  return kDone;
}

// The newest scores of one subject, at most `limit`. Scores with equal times keep the order they
// were appended in. A limit of 0 returns before any entry is copied.
EngineStore::Result<std::vector<ScoreEntry>> InMemoryEngineStore::list_scores(
    std::string_view subject, std::uint64_t limit) const {
  if (limit == 0) return std::vector<ScoreEntry>{};
  return newest_first(
      select(score_entries_, [subject](const ScoreEntry& e) { return e.subject == subject; }),
      limit);
}

// The plain mean over all of the subject's scores, unweighted by time: 1.0 and 2.0 give 1.5. A
// subject with no scores gives 0.0, which a caller cannot tell from a true mean of zero.
EngineStore::Result<double> InMemoryEngineStore::average_score(std::string_view subject) const {
  double sum = 0.0;
  std::uint64_t count = 0;
  for (const ScoreEntry& e : score_entries_) {
    if (e.subject != subject) continue;
    sum += e.score;
    ++count;
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

EngineStore::Done InMemoryEngineStore::put_numeric_record(const NumericRecord& record) {
  put_record(numeric_records_, record);
  return kDone;
}

EngineStore::Result<std::optional<NumericRecord>> InMemoryEngineStore::get_numeric_record(
    std::string_view key) const {
  return get_record(numeric_records_, key);
}

EngineStore::Done InMemoryEngineStore::put_searchable_record(const SearchableRecord& record) {
  put_record(searchable_records_, record);
  return kDone;
}

// Finds the records whose field2 or key contains the query, after both sides have gone through
// comparison_key. Hits come in the map's iteration order, not by quality of match, and the scan
// stops once `limit` is reached.
EngineStore::Result<std::vector<SearchableRecord>> InMemoryEngineStore::search_records(
    std::string_view query, std::uint64_t limit) const {
  std::vector<SearchableRecord> hits;
  if (limit == 0) return hits;
  // The query's comparison form is made once, outside the loop; the records' forms are made anew
  // on each search, so the cost grows with the text scanned.
  const std::string needle = comparison_key(query);
  for (const auto& [key, record] : searchable_records_) {
    if (contains_bytes(comparison_key(record.field2), needle) ||
        contains_bytes(comparison_key(key), needle)) {
      hits.push_back(record);
      if (hits.size() >= limit) break;
    }
  }
  return hits;
}

EngineStore::Result<std::optional<SearchableRecord>>
InMemoryEngineStore::get_searchable_record(std::string_view key) const {
  return get_record(searchable_records_, key);
}

EngineStore::Done InMemoryEngineStore::put_status_record(const StatusRecord& record) {
  put_record(status_records_, record);
  return kDone;
}

EngineStore::Result<std::optional<StatusRecord>> InMemoryEngineStore::get_status_record(
    std::string_view key) const {
  return get_record(status_records_, key);
}

// The status is matched exactly, byte for byte, so a record stored with any other spelling, such
// as "Open", is left out.
EngineStore::Result<std::vector<StatusRecord>> InMemoryEngineStore::list_open_records() const {
  return select_records(status_records_, [](const StatusRecord& r) { return r.status == "open"; });
}

EngineStore::Done InMemoryEngineStore::put_json_record(const JsonRecord& record) {
  put_record(json_records_, record);
  return kDone;
}

EngineStore::Result<std::optional<JsonRecord>> InMemoryEngineStore::get_json_record(
    std::string_view key) const {
  return get_record(json_records_, key);
}

EngineStore::Done InMemoryEngineStore::put_grouped_record(const GroupedRecord& record) {
  put_record(grouped_records_, record);
  return kDone;
}

EngineStore::Result<std::optional<GroupedRecord>> InMemoryEngineStore::get_grouped_record(
    std::string_view key) const {
  return get_record(grouped_records_, key);
}

// Filters by group first and then sorts, so the limit counts only records of this group. Records
// with equal times stay in the map's iteration order.
EngineStore::Result<std::vector<GroupedRecord>> InMemoryEngineStore::list_grouped_records(
    std::string_view group, std::uint64_t limit) const {
  if (limit == 0) return std::vector<GroupedRecord>{};
  return newest_first(
      select_records(grouped_records_,
                     [group](const GroupedRecord& r) { return r.group == group; }),
      limit);
}

EngineStore::Done InMemoryEngineStore::put_ttl_record(const TtlRecord& record) {
  put_record(ttl_records_, record);
  return kDone;
}

// As with the expiring records, a record whose life is over is still returned until it is purged.
EngineStore::Result<std::optional<TtlRecord>> InMemoryEngineStore::get_ttl_record(
    std::string_view key) const {
  return get_record(ttl_records_, key);
}

EngineStore::Result<std::uint64_t> InMemoryEngineStore::purge_ttl_records(std::int64_t now) {
  // The end of a life is compared exactly, also where start + lifetime lies
  // outside the 64-bit range.
  return static_cast<std::uint64_t>(std::erase_if(ttl_records_, [now](const auto& item) {
    const TtlRecord& r = item.second;
    // The end itself counts as over, unlike in purge_expiring_records: start 100 with lifetime 50
    // is kept at 149 and removed at 150.
    return static_cast<__int128>(r.start) + r.lifetime <= now;
  }));
}

// ---- appended entries ---------------------------------------------------

EngineStore::Done InMemoryEngineStore::append_party_entry(const PartyEntry& entry) {
  party_entries_.push_back(entry);
  return kDone;
}

EngineStore::Result<std::vector<PartyEntry>> InMemoryEngineStore::list_party_entries(
    std::string_view party, std::uint64_t limit) const {
  if (limit == 0) return std::vector<PartyEntry>{};
  return newest_first(select(party_entries_,
                             [party](const PartyEntry& e) {
                               // One test covers both sides, so an entry whose two parties are the
                               // same is listed once, not twice.
                               return e.first_party == party || e.second_party == party;
                             }),
                      limit);
}

EngineStore::Done InMemoryEngineStore::append_timed_entry(const TimedEntry& entry) {
  timed_entries_.push_back(entry);
  return kDone;
}

EngineStore::Result<std::vector<TimedEntry>> InMemoryEngineStore::list_timed_entries(
    std::uint64_t limit) const {
  if (limit == 0) return std::vector<TimedEntry>{};
  // newest_first takes its items by value, so it sorts a copy and the stored entries keep their
  // append order.
  return newest_first(timed_entries_, limit);
}

// ---- tools and policies -------------------------------------------------

EngineStore::Done InMemoryEngineStore::put_tool(const ToolRecord& record) {
  put_record(tool_records_, record);
  return kDone;
}

EngineStore::Result<std::vector<ToolRecord>> InMemoryEngineStore::list_tools() const {
  return all_records(tool_records_);
}

EngineStore::Done InMemoryEngineStore::delete_tool(std::string_view key) {
  erase_key(tool_records_, key);
  return kDone;
}

EngineStore::Done InMemoryEngineStore::put_policy(const PolicyRecord& record) {
  put_record(policy_records_, record);
  return kDone;
}

EngineStore::Result<std::vector<PolicyRecord>> InMemoryEngineStore::list_policies() const {
  return all_records(policy_records_);
}

EngineStore::Done InMemoryEngineStore::delete_policy(std::string_view key) {
  erase_key(policy_records_, key);
  return kDone;
}

EngineStore::Result<EngineStoreCounts> InMemoryEngineStore::counts() const {
  // Reads three sizes without copying a record. The values are matched to the fields by position,
  // so their order must follow the declaration in EngineStoreCounts.
  return EngineStoreCounts{folders_.size(), tool_records_.size(), policy_records_.size()};
}

// ---- folders ------------------------------------------------------------

// A folder is made in a map of its own and moved in as a node: inserting a
// node allocates nothing.
InMemoryEngineStore::PreparedFolder InMemoryEngineStore::folder_made_apart(
    std::string_view namespace_, const FolderOwner& owner, std::string_view description) const {
  // All that can fail to allocate, the name, the description and the map node, happens in this
  // local map, before the store is touched.
  Folders apart;
  const auto made = apart.emplace(
      std::string(namespace_), Folder{owner, std::string(description), clock_->wall_millis(), {}});
  // Extracting the node takes the folder out of the local map without copying it, so it outlives
  // that map.
  return PreparedFolder{apart.extract(made.first)};
}

// Returns an empty PreparedFolder when the namespace is taken, which commit then skips. The store
// itself is not changed until commit.
InMemoryEngineStore::PreparedFolder InMemoryEngineStore::prepare_folder(
    std::string_view namespace_, const FolderOwner& owner, std::string_view description) const {
  if (folders_.contains(namespace_)) return PreparedFolder{};
  return folder_made_apart(namespace_, owner, description);
}

// Cannot report a failure, so anything that might throw belongs in the preparation. Should the
// namespace have been taken since then, the map refuses the node: the folder in the store stays
// and the prepared one is dropped.
void InMemoryEngineStore::commit(PreparedFolder&& prepared) noexcept {
  if (prepared.made) folders_.insert(std::move(prepared.made));
}

// Creating a folder that exists succeeds and changes nothing: its owner, description, creation
// time and entries all stay as they were.
EngineStore::Done InMemoryEngineStore::create_folder(std::string_view namespace_,
                                                     const FolderOwner& owner,
                                                     std::string_view description) {
  commit(prepare_folder(namespace_, owner, description));
  return kDone;
}

EngineStore::Result<std::vector<FolderInfo>> InMemoryEngineStore::list_folders(
    const std::optional<FolderOwner>& owner) const {
  std::vector<FolderInfo> result;
  for (const auto& [name, folder] : folders_) {
    // Owners match only when both kind and id are equal, so an agent and a tool with the same id
    // are told apart.
    if (owner && folder.owner != *owner) continue;
    result.push_back(FolderInfo{folder.owner, name, folder.description, folder.created_at,
                                folder.entries.size()});
  }
  return result;
}

// Drops the folder together with its entries, so pointers and views into its values are no longer
// valid afterwards.
EngineStore::Done InMemoryEngineStore::delete_folder(std::string_view namespace_) {
  erase_key(folders_, namespace_);
  return kDone;
}

// The value is turned into compact text first, so both ways of putting share one path and one
// stored form.
EngineStore::Done InMemoryEngineStore::folder_put(std::string_view namespace_,
                                                  std::string_view key, const JsonValue& value) {
  return folder_put_text(namespace_, key, folder_value_text(value));
}

// A put into a namespace with no folder makes one, with no owner or
// description: the put goes into the folder while it is apart, so a put
// that fails to allocate leaves the store without it.
EngineStore::Done InMemoryEngineStore::folder_put_text(std::string_view namespace_,
                                                       std::string_view key,
                                                       std::string compact_text) {
  const auto found = folders_.find(namespace_);
  if (found != folders_.end()) {
    // The text is stored as given, without a check, so the caller must pass compact JSON already.
    // Only the entry changes; the folder's creation time is left alone.
    found->second.entries.put(key, std::move(compact_text));
    return kDone;
  }
  // A default FolderOwner is of kind System with an empty id, so a listing filtered by that owner
  // includes folders made this way.
  PreparedFolder folder = folder_made_apart(namespace_, FolderOwner{}, std::string_view());
  folder.made.mapped().entries.put(key, std::move(compact_text));
  // The lookup above missed and nothing has been inserted since, so the namespace is still free
  // and the node goes in.
  commit(std::move(folder));
  return kDone;
}

// Returns nullptr both for a missing folder and for a missing key. The pointer leads into the
// stored entry and holds only until the folder next changes.
const std::string* InMemoryEngineStore::find_folder_value(std::string_view namespace_,
                                                         std::string_view key) const {
  const auto folder = folders_.find(namespace_);
  return folder == folders_.end() ? nullptr : folder->second.entries.find(key);
}

// Parses the stored text on every call and returns a tree of its own, which later changes to the
// store do not affect.
EngineStore::Result<std::optional<JsonValue>> InMemoryEngineStore::folder_get(
    std::string_view namespace_, std::string_view key) const {
  const std::string* text = find_folder_value(namespace_, key);
  if (text == nullptr) return std::optional<JsonValue>{};
  return std::optional<JsonValue>(folder_value_from_text(*text));
}

// Calls `read` exactly once, with std::nullopt when the folder or key is missing. The view is of
// the stored text itself, so `read` must not change the folder while using it, and must copy what
// it wants to keep.
EngineStore::Done InMemoryEngineStore::folder_read_text(
    std::string_view namespace_, std::string_view key,
    absl::FunctionRef<void(std::optional<std::string_view>)> read) const {
  const std::string* text = find_folder_value(namespace_, key);
  read(text == nullptr ? std::nullopt : std::optional<std::string_view>(*text));
  return kDone;
}

EngineStore::Done InMemoryEngineStore::folder_delete(std::string_view namespace_,
                                                     std::string_view key) {
  const auto folder = folders_.find(namespace_);
  // Removing the last entry leaves the folder in place, empty; only delete_folder removes it.
  if (folder != folders_.end()) folder->second.entries.erase(key);
  return kDone;
}

EngineStore::Result<std::vector<std::string>> InMemoryEngineStore::folder_keys(
    std::string_view namespace_, std::optional<std::string_view> prefix) const {
  const auto folder = folders_.find(namespace_);
  if (folder == folders_.end()) return std::vector<std::string>{};
  // No prefix is treated as the empty prefix, which every key starts with, so the whole folder is
  // listed in ascending order.
  return folder->second.entries.keys_with_prefix(prefix.value_or(std::string_view()));
}

// Hands over the number of keys first and then each key, so a caller can write a length ahead of
// the items. Keys a1, a2 and b1 with prefix a give count(2), key(a1), key(a2). A missing folder
// gives count(0) and no keys.
EngineStore::Done InMemoryEngineStore::folder_read_keys(
    std::string_view namespace_, std::optional<std::string_view> prefix,
    absl::FunctionRef<void(std::size_t)> count,
    absl::FunctionRef<void(std::string_view)> key) const {
  const auto folder = folders_.find(namespace_);
  if (folder == folders_.end()) {
    count(0);
    return kDone;
  }
  const FolderEntries& entries = folder->second.entries;
  const std::string_view wanted = prefix.value_or(std::string_view());
  // The count and the walk are separate passes, so neither callback may change the folder, or the
  // number announced would not match the keys that follow.
  count(entries.count_with_prefix(wanted));
  entries.visit_keys_with_prefix(wanted, key);
  return kDone;
}

// A missing folder has length 0, the same as an empty one; folder_exists tells the two apart.
EngineStore::Result<std::uint64_t> InMemoryEngineStore::folder_len(
    std::string_view namespace_) const {
  const auto folder = folders_.find(namespace_);
  return static_cast<std::uint64_t>(folder == folders_.end() ? 0 : folder->second.entries.size());
}

EngineStore::Result<bool> InMemoryEngineStore::folder_exists(std::string_view namespace_) const {
  return folders_.contains(namespace_);
}

}  // namespace qel
