#pragma once
// The engine store that keeps everything in memory for the life of its
// owner. It never fails.
//
// Every map is ordered by its text keys in byte order, so a map is walked
// in ascending key order: listings that do not sort by a time return their
// records in that order, and a folder's keys come out sorted without a
// sort. Lookups take a std::string_view without building a key. Folder
// values are kept as their compact JSON text, which folder_get reads back
// into a value and folder_read_text hands out as it is.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"
#include "core/kernel/kernel_clock.h"
#include "engine/engine_store/engine_store.h"
#include "engine/engine_store/folder_entries.h"

namespace qel {

class InMemoryEngineStore final : public EngineStore {
 public:
  // A store on the machine's wall clock.
  InMemoryEngineStore();
  // A store reading folder creation times from `clock`.
  explicit InMemoryEngineStore(std::shared_ptr<KernelClock> clock);

  Done append_log_entry(const LogEntry& entry) override;
  Result<std::vector<LogEntry>> query_log(const LogQuery& query) const override;
  Result<std::uint64_t> log_len() const override;

  Done put_vector_record(const VectorRecord& record) override;
  Result<std::optional<VectorRecord>> get_vector_record(std::string_view key) const override;

  Done put_dual_text_record(const DualTextRecord& record) override;
  Result<std::optional<DualTextRecord>> get_dual_text_record(std::string_view key) const override;
  Result<std::vector<DualTextRecord>> list_dual_text_records() const override;

  Done put_vector_document(const VectorDocument& record) override;
  Result<std::optional<VectorDocument>> get_vector_document(std::string_view key) const override;

  Done put_expiring_record(const ExpiringRecord& record) override;
  Result<std::optional<ExpiringRecord>> get_expiring_record(std::string_view key) const override;
  Done delete_expiring_record(std::string_view key) override;
  Result<std::uint64_t> purge_expiring_records(std::int64_t now) override;
  Result<std::vector<ExpiringRecord>> list_expiring_records(std::string_view text) const override;

  Done put_text_record(const TextRecord& record) override;
  Result<std::optional<TextRecord>> get_text_record(std::string_view key) const override;
  Result<std::vector<TextRecord>> list_text_records(std::string_view text) const override;

  Done append_write_only_entry(const WriteOnlyEntry& entry) override;

  Done append_score(const ScoreEntry& entry) override;
  Result<std::vector<ScoreEntry>> list_scores(std::string_view subject,
                                              std::uint64_t limit) const override;
  Result<double> average_score(std::string_view subject) const override;

  Done put_numeric_record(const NumericRecord& record) override;
  Result<std::optional<NumericRecord>> get_numeric_record(std::string_view key) const override;

  Done put_searchable_record(const SearchableRecord& record) override;
  Result<std::vector<SearchableRecord>> search_records(std::string_view query,
                                                       std::uint64_t limit) const override;
  Result<std::optional<SearchableRecord>> get_searchable_record(
      std::string_view key) const override;

  Done put_status_record(const StatusRecord& record) override;
  Result<std::optional<StatusRecord>> get_status_record(std::string_view key) const override;
  Result<std::vector<StatusRecord>> list_open_records() const override;

  Done put_json_record(const JsonRecord& record) override;
  Result<std::optional<JsonRecord>> get_json_record(std::string_view key) const override;

  Done put_grouped_record(const GroupedRecord& record) override;
  Result<std::optional<GroupedRecord>> get_grouped_record(std::string_view key) const override;
  Result<std::vector<GroupedRecord>> list_grouped_records(std::string_view group,
                                                          std::uint64_t limit) const override;

  Done put_ttl_record(const TtlRecord& record) override;
  Result<std::optional<TtlRecord>> get_ttl_record(std::string_view key) const override;
  Result<std::uint64_t> purge_ttl_records(std::int64_t now) override;

  Done append_party_entry(const PartyEntry& entry) override;
  Result<std::vector<PartyEntry>> list_party_entries(std::string_view party,
                                                     std::uint64_t limit) const override;

  Done append_timed_entry(const TimedEntry& entry) override;
  Result<std::vector<TimedEntry>> list_timed_entries(std::uint64_t limit) const override;

  Done put_tool(const ToolRecord& record) override;
  Result<std::vector<ToolRecord>> list_tools() const override;
  Done delete_tool(std::string_view key) override;

  Done put_policy(const PolicyRecord& record) override;
  Result<std::vector<PolicyRecord>> list_policies() const override;
  Done delete_policy(std::string_view key) override;

  // The sizes of the three maps.
  Result<EngineStoreCounts> counts() const override;

  Done create_folder(std::string_view namespace_, const FolderOwner& owner,
                     std::string_view description) override;
  Result<std::vector<FolderInfo>> list_folders(
      const std::optional<FolderOwner>& owner) const override;
  Done delete_folder(std::string_view namespace_) override;
  Done folder_put(std::string_view namespace_, std::string_view key,
                  const JsonValue& value) override;
  Done folder_put_text(std::string_view namespace_, std::string_view key,
                       std::string compact_text) override;
  // A value read back from its text.
  Result<std::optional<JsonValue>> folder_get(std::string_view namespace_,
                                              std::string_view key) const override;
  Done folder_read_text(std::string_view namespace_, std::string_view key,
                        absl::FunctionRef<void(std::optional<std::string_view>)> read)
      const override;
  Done folder_delete(std::string_view namespace_, std::string_view key) override;
  Result<std::vector<std::string>> folder_keys(
      std::string_view namespace_, std::optional<std::string_view> prefix) const override;
  Done folder_read_keys(std::string_view namespace_, std::optional<std::string_view> prefix,
                        absl::FunctionRef<void(std::size_t)> count,
                        absl::FunctionRef<void(std::string_view)> key) const override;
  Result<std::uint64_t> folder_len(std::string_view namespace_) const override;
  Result<bool> folder_exists(std::string_view namespace_) const override;

 private:
  template <class V>
  using TextMap = std::map<std::string, V, std::less<>>;

  // A folder under its namespace: what list_folders tells of it (the
  // namespace is the map's key, the entry count the entries' size) and its
  // entries.
  struct Folder {
    FolderOwner owner;
    std::string description;
    std::int64_t created_at = 0;
    FolderEntries entries;
  };

  using Folders = TextMap<Folder>;

  // A folder made apart, as a node of the folder map, when its namespace is
  // new; empty when the folder is there already.
  struct [[nodiscard]] PreparedFolder {
    Folders::node_type made;
  };
  PreparedFolder prepare_folder(std::string_view namespace_, const FolderOwner& owner,
                                std::string_view description) const;
  PreparedFolder folder_made_apart(std::string_view namespace_, const FolderOwner& owner,
                                   std::string_view description) const;
  void commit(PreparedFolder&& prepared) noexcept;

  // The stored text of the folder's entry, or nullptr.
  const std::string* find_folder_value(std::string_view namespace_, std::string_view key) const;

  std::shared_ptr<KernelClock> clock_;

  std::vector<LogEntry> log_entries_;
  TextMap<VectorRecord> vector_records_;
  TextMap<DualTextRecord> dual_text_records_;
  TextMap<VectorDocument> vector_documents_;
  TextMap<ExpiringRecord> expiring_records_;
  TextMap<TextRecord> text_records_;
  std::vector<WriteOnlyEntry> write_only_entries_;
  std::vector<ScoreEntry> score_entries_;
  TextMap<NumericRecord> numeric_records_;
  TextMap<SearchableRecord> searchable_records_;
  TextMap<StatusRecord> status_records_;
  TextMap<JsonRecord> json_records_;
  TextMap<GroupedRecord> grouped_records_;
  TextMap<TtlRecord> ttl_records_;
  std::vector<PartyEntry> party_entries_;
  std::vector<TimedEntry> timed_entries_;
  TextMap<ToolRecord> tool_records_;
  TextMap<PolicyRecord> policy_records_;
  Folders folders_;
};

}  // namespace qel
