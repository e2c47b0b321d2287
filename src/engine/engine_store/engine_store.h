#pragma once
// The engine store behind a Korvane object's folders: keeper of plain
// records put, read, listed and removed by key. Every operation returns its
// value or a failure text; absence is a value (none, [], 0, 0.0, false).
// Records, texts and JSON values are taken by reference and copied in;
// results are copies. Keys and namespaces are compared byte for byte.
//
// One implementation, InMemoryEngineStore.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/functional/function_ref.h>

#include "core/json/json_value.h"
#include "engine/engine_store/appended_entries.h"
#include "engine/engine_store/engine_store_counts.h"
#include "engine/engine_store/engine_store_result.h"
#include "engine/engine_store/folder_info.h"
#include "engine/engine_store/folder_value.h"
#include "engine/engine_store/keyed_records.h"
#include "engine/engine_store/log_entry.h"

namespace qel {

class EngineStore {
 public:
  template <class T>
  using Result = EngineStoreResult<T>;
  using Done = EngineStoreResult<std::monostate>;

  virtual ~EngineStore() = default;

  // ---- log ------------------------------------------------------------
  virtual Done append_log_entry(const LogEntry& entry) = 0;
  // The matching entries, oldest first, at most the query's limit.
  virtual Result<std::vector<LogEntry>> query_log(const LogQuery& query) const = 0;
  virtual Result<std::uint64_t> log_len() const = 0;

  // ---- keyed records and appended entries -----------------------------
  // put_* stores a copy under the record's key, replacing what was there;
  // get_* returns a copy or none; append_* adds a copy at the end.
  virtual Done put_vector_record(const VectorRecord& record) = 0;
  virtual Result<std::optional<VectorRecord>> get_vector_record(std::string_view key) const = 0;

  virtual Done put_dual_text_record(const DualTextRecord& record) = 0;
  virtual Result<std::optional<DualTextRecord>> get_dual_text_record(
      std::string_view key) const = 0;
  virtual Result<std::vector<DualTextRecord>> list_dual_text_records() const = 0;

  virtual Done put_vector_document(const VectorDocument& record) = 0;
  virtual Result<std::optional<VectorDocument>> get_vector_document(
      std::string_view key) const = 0;

  virtual Done put_expiring_record(const ExpiringRecord& record) = 0;
  // Returned also past its expiry, until a purge removes it.
  virtual Result<std::optional<ExpiringRecord>> get_expiring_record(
      std::string_view key) const = 0;
  virtual Done delete_expiring_record(std::string_view key) = 0;
  // Removes the records with expires_at < now; the number removed.
  virtual Result<std::uint64_t> purge_expiring_records(std::int64_t now) = 0;
  // The records whose field 2 equals `text`.
  virtual Result<std::vector<ExpiringRecord>> list_expiring_records(
      std::string_view text) const = 0;

  virtual Done put_text_record(const TextRecord& record) = 0;
  virtual Result<std::optional<TextRecord>> get_text_record(std::string_view key) const = 0;
  // The records whose field 4 equals `text`.
  virtual Result<std::vector<TextRecord>> list_text_records(std::string_view text) const = 0;

  virtual Done append_write_only_entry(const WriteOnlyEntry& entry) = 0;

  virtual Done append_score(const ScoreEntry& entry) = 0;
  // The subject's entries, newest first, at most `limit`.
  virtual Result<std::vector<ScoreEntry>> list_scores(std::string_view subject,
                                                      std::uint64_t limit) const = 0;
  // The mean of the subject's scores, 0.0 when it has none.
  virtual Result<double> average_score(std::string_view subject) const = 0;

  virtual Done put_numeric_record(const NumericRecord& record) = 0;
  virtual Result<std::optional<NumericRecord>> get_numeric_record(
      std::string_view key) const = 0;

  virtual Done put_searchable_record(const SearchableRecord& record) = 0;
  // Case-insensitive substring search of field 2, then the key (their
  // comparison_key against the query's); at most
  // `limit` hits, unsorted.
  virtual Result<std::vector<SearchableRecord>> search_records(std::string_view query,
                                                               std::uint64_t limit) const = 0;
  virtual Result<std::optional<SearchableRecord>> get_searchable_record(
      std::string_view key) const = 0;

  virtual Done put_status_record(const StatusRecord& record) = 0;
  virtual Result<std::optional<StatusRecord>> get_status_record(std::string_view key) const = 0;
  // The records whose status is exactly "open".
  virtual Result<std::vector<StatusRecord>> list_open_records() const = 0;

  virtual Done put_json_record(const JsonRecord& record) = 0;
  virtual Result<std::optional<JsonRecord>> get_json_record(std::string_view key) const = 0;

  virtual Done put_grouped_record(const GroupedRecord& record) = 0;
  virtual Result<std::optional<GroupedRecord>> get_grouped_record(
      std::string_view key) const = 0;
  // The group's records, newest first, at most `limit`.
  virtual Result<std::vector<GroupedRecord>> list_grouped_records(std::string_view group,
                                                                  std::uint64_t limit) const = 0;

  virtual Done put_ttl_record(const TtlRecord& record) = 0;
  // Returned also past its lifetime, until a purge removes it.
  virtual Result<std::optional<TtlRecord>> get_ttl_record(std::string_view key) const = 0;
  // Removes the records with start + lifetime <= now; the number removed.
  virtual Result<std::uint64_t> purge_ttl_records(std::int64_t now) = 0;

  virtual Done append_party_entry(const PartyEntry& entry) = 0;
  // The entries with the party on either side (listed once), newest first,
  // at most `limit`.
  virtual Result<std::vector<PartyEntry>> list_party_entries(std::string_view party,
                                                             std::uint64_t limit) const = 0;

  virtual Done append_timed_entry(const TimedEntry& entry) = 0;
  // Newest first, at most `limit`.
  virtual Result<std::vector<TimedEntry>> list_timed_entries(std::uint64_t limit) const = 0;

  virtual Done put_tool(const ToolRecord& record) = 0;
  virtual Result<std::vector<ToolRecord>> list_tools() const = 0;
  virtual Done delete_tool(std::string_view key) = 0;

  virtual Done put_policy(const PolicyRecord& record) = 0;
  virtual Result<std::vector<PolicyRecord>> list_policies() const = 0;
  virtual Done delete_policy(std::string_view key) = 0;

  // How many folders, tool records and policy records the store holds. By
  // default the lengths of the three listings (count_by_listing).
  virtual Result<EngineStoreCounts> counts() const { return count_by_listing(*this); }

  // ---- folders --------------------------------------------------------
  // Creates the folder with an empty set of entries; an existing folder
  // keeps its owner, description, creation time and entries.
  virtual Done create_folder(std::string_view namespace_, const FolderOwner& owner,
                             std::string_view description) = 0;
  // The folders (of `owner`, when given), with live entry counts; unsorted.
  virtual Result<std::vector<FolderInfo>> list_folders(
      const std::optional<FolderOwner>& owner) const = 0;
  // Removes the folder and all its entries.
  virtual Done delete_folder(std::string_view namespace_) = 0;
  // Sets the entry; a folder that does not exist yet is made, owned by
  // System with an empty description.
  virtual Done folder_put(std::string_view namespace_, std::string_view key,
                          const JsonValue& value) = 0;
  // folder_put with the value given as its compact JSON text, as
  // compact_folder_value makes it. By default read back into a value. A put
  // that fails to allocate (std::bad_alloc) leaves the store as it was.
  virtual Done folder_put_text(std::string_view namespace_, std::string_view key,
                               std::string compact_text);
  virtual Result<std::optional<JsonValue>> folder_get(std::string_view namespace_,
                                                      std::string_view key) const = 0;
  // Hands `read` the compact JSON text of the entry's value, or none; the
  // text is the store's own where it can be (no copy), valid only during
  // the call. By default written from the value folder_get reads.
  virtual Done folder_read_text(
      std::string_view namespace_, std::string_view key,
      absl::FunctionRef<void(std::optional<std::string_view>)> read) const;
  // Removes the entry; the folder stays, also when left empty.
  virtual Done folder_delete(std::string_view namespace_, std::string_view key) = 0;
  // The folder's keys that begin with `prefix` (all without one), in
  // ascending byte order; [] for a missing folder.
  virtual Result<std::vector<std::string>> folder_keys(
      std::string_view namespace_, std::optional<std::string_view> prefix) const = 0;
  // Hands out the keys folder_keys lists: `count` gets their number, then
  // `key` gets each in order, as a view of the store's own key where it can
  // (no copy), valid only during the call. By default from folder_keys.
  virtual Done folder_read_keys(std::string_view namespace_,
                                std::optional<std::string_view> prefix,
                                absl::FunctionRef<void(std::size_t)> count,
                                absl::FunctionRef<void(std::string_view)> key) const;
  virtual Result<std::uint64_t> folder_len(std::string_view namespace_) const = 0;
  // Whether the folder has a description record.
  virtual Result<bool> folder_exists(std::string_view namespace_) const = 0;

 protected:
  EngineStore() = default;
  EngineStore(const EngineStore&) = default;
  EngineStore& operator=(const EngineStore&) = default;
};

inline EngineStore::Done EngineStore::folder_put_text(std::string_view namespace_,
                                                     std::string_view key,
                                                     std::string compact_text) {
  return folder_put(namespace_, key, folder_value_from_text(compact_text));
}

inline EngineStore::Done EngineStore::folder_read_text(
    std::string_view namespace_, std::string_view key,
    absl::FunctionRef<void(std::optional<std::string_view>)> read) const {
  const Result<std::optional<JsonValue>> value = folder_get(namespace_, key);
  if (!value.ok()) return Done::failure(value.error());
  if (!value.value()) {
    read(std::nullopt);
  } else {
    const std::string text = folder_value_text(*value.value());
    read(text);
  }
  return std::monostate{};
}

inline EngineStore::Done EngineStore::folder_read_keys(
    std::string_view namespace_, std::optional<std::string_view> prefix,
    absl::FunctionRef<void(std::size_t)> count,
    absl::FunctionRef<void(std::string_view)> key) const {
  const Result<std::vector<std::string>> keys = folder_keys(namespace_, prefix);
  if (!keys.ok()) return Done::failure(keys.error());
  count(keys.value().size());
  for (const std::string& k : keys.value()) key(k);
  return std::monostate{};
}

}  // namespace qel
