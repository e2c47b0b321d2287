/*
 * Lets a test script the answer of each store operation. Code that holds an EngineStore reference
 * or pointer lands in gmock, which picks the expectation matching the arguments and runs its
 * action. Nothing is stored here: a record given to a put is not seen by the matching get unless
 * the test scripts both. Expectations must be set before the code under test makes its calls, and
 * gmock checks them when the mock is destroyed.
 */
#pragma once
// A gmock double of EngineStore, for code that must meet a store that
// fails. Only the operations a test sets up may be called.
#include <gmock/gmock.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_store/engine_store.h"

namespace qel::testing {

// The override qualifier on each method ties it to a virtual function of the base, so a changed
// parameter or constness there breaks the build here instead of leaving a mock that is never
// reached.
class MockEngineStore : public EngineStore {
 public:
  // Records and entries arrive by const reference, so an action that keeps one for later checks
  // must copy it.
  MOCK_METHOD(Done, append_log_entry, (const LogEntry& entry), (override));
  // The const in the qualifiers is part of the signature. Without it the method would override
  // nothing and fail to compile.
  MOCK_METHOD(Result<std::vector<LogEntry>>, query_log, (const LogQuery& query), (const, override));
  MOCK_METHOD(Result<std::uint64_t>, log_len, (), (const, override));
  MOCK_METHOD(Done, put_vector_record, (const VectorRecord& record), (override));
  // A lookup has three outcomes to script: a failed Result, a good Result holding nullopt, and a
  // good Result holding a record. A test of a missing key needs the second, a test of a failing
  // store the first.
  MOCK_METHOD(Result<std::optional<VectorRecord>>, get_vector_record,
              (std::string_view key), (const, override));
  MOCK_METHOD(Done, put_dual_text_record, (const DualTextRecord& record), (override));
  MOCK_METHOD(Result<std::optional<DualTextRecord>>, get_dual_text_record,
              (std::string_view key), (const, override));
  MOCK_METHOD(Result<std::vector<DualTextRecord>>, list_dual_text_records, (), (const, override));
  MOCK_METHOD(Done, put_vector_document, (const VectorDocument& record), (override));
  MOCK_METHOD(Result<std::optional<VectorDocument>>, get_vector_document,
              (std::string_view key), (const, override));
  MOCK_METHOD(Done, put_expiring_record, (const ExpiringRecord& record), (override));
  MOCK_METHOD(Result<std::optional<ExpiringRecord>>, get_expiring_record,
              (std::string_view key), (const, override));
  MOCK_METHOD(Done, delete_expiring_record, (std::string_view key), (override));
  // The time is an argument, so a test can match the exact instant its caller passes. The number
  // returned is whatever the action says, and later scripted lists do not shrink because of it.
  MOCK_METHOD(Result<std::uint64_t>, purge_expiring_records, (std::int64_t now), (override));
  MOCK_METHOD(Result<std::vector<ExpiringRecord>>, list_expiring_records,
              (std::string_view text), (const, override));
  MOCK_METHOD(Done, put_text_record, (const TextRecord& record), (override));
  MOCK_METHOD(Result<std::optional<TextRecord>>, get_text_record,
              (std::string_view key), (const, override));
  MOCK_METHOD(Result<std::vector<TextRecord>>, list_text_records,
              (std::string_view text), (const, override));
  MOCK_METHOD(Done, append_write_only_entry, (const WriteOnlyEntry& entry), (override));
  MOCK_METHOD(Done, append_score, (const ScoreEntry& entry), (override));
  // The limit is only an argument to match. An action that returns five entries for a limit of 2
  // hands the caller all five.
  MOCK_METHOD(Result<std::vector<ScoreEntry>>, list_scores,
              (std::string_view subject, std::uint64_t limit), (const, override));
  // Not worked out from append_score or list_scores: scripting scores 1 and 3 does not make this
  // 2, so a test that needs them to agree must set both.
  MOCK_METHOD(Result<double>, average_score, (std::string_view subject), (const, override));
  MOCK_METHOD(Done, put_numeric_record, (const NumericRecord& record), (override));
  MOCK_METHOD(Result<std::optional<NumericRecord>>, get_numeric_record,
              (std::string_view key), (const, override));
  MOCK_METHOD(Done, put_searchable_record, (const SearchableRecord& record), (override));
  MOCK_METHOD(Result<std::vector<SearchableRecord>>, search_records,
              (std::string_view query, std::uint64_t limit), (const, override));
  MOCK_METHOD(Result<std::optional<SearchableRecord>>, get_searchable_record,
              (std::string_view key), (const, override));
  MOCK_METHOD(Done, put_status_record, (const StatusRecord& record), (override));
  MOCK_METHOD(Result<std::optional<StatusRecord>>, get_status_record,
              (std::string_view key), (const, override));
  MOCK_METHOD(Result<std::vector<StatusRecord>>, list_open_records, (), (const, override));
  MOCK_METHOD(Done, put_json_record, (const JsonRecord& record), (override));
  MOCK_METHOD(Result<std::optional<JsonRecord>>, get_json_record,
              (std::string_view key), (const, override));
  MOCK_METHOD(Done, put_grouped_record, (const GroupedRecord& record), (override));
  MOCK_METHOD(Result<std::optional<GroupedRecord>>, get_grouped_record,
              (std::string_view key), (const, override));
  MOCK_METHOD(Result<std::vector<GroupedRecord>>, list_grouped_records,
              (std::string_view group, std::uint64_t limit), (const, override));
  MOCK_METHOD(Done, put_ttl_record, (const TtlRecord& record), (override));
  MOCK_METHOD(Result<std::optional<TtlRecord>>, get_ttl_record,
              (std::string_view key), (const, override));
  MOCK_METHOD(Result<std::uint64_t>, purge_ttl_records, (std::int64_t now), (override));
  MOCK_METHOD(Done, append_party_entry, (const PartyEntry& entry), (override));
  MOCK_METHOD(Result<std::vector<PartyEntry>>, list_party_entries,
              (std::string_view party, std::uint64_t limit), (const, override));
  MOCK_METHOD(Done, append_timed_entry, (const TimedEntry& entry), (override));
  MOCK_METHOD(Result<std::vector<TimedEntry>>, list_timed_entries,
              (std::uint64_t limit), (const, override));
  MOCK_METHOD(Done, put_tool, (const ToolRecord& record), (override));
  MOCK_METHOD(Result<std::vector<ToolRecord>>, list_tools, (), (const, override));
  MOCK_METHOD(Done, delete_tool, (std::string_view key), (override));
  MOCK_METHOD(Done, put_policy, (const PolicyRecord& record), (override));
  MOCK_METHOD(Result<std::vector<PolicyRecord>>, list_policies, (), (const, override));
  MOCK_METHOD(Done, delete_policy, (std::string_view key), (override));
  // The views point into the caller's strings. An action that saves one for use after the call
  // must copy the characters, not the view.
  MOCK_METHOD(Done, create_folder,
              (std::string_view namespace_, const FolderOwner& owner, std::string_view description),
              (override));
  // A nullopt owner and a given owner are different arguments, so an expectation for one does not
  // match a call with the other.
  MOCK_METHOD(Result<std::vector<FolderInfo>>, list_folders,
              (const std::optional<FolderOwner>& owner), (const, override));
  MOCK_METHOD(Done, delete_folder, (std::string_view namespace_), (override));
  MOCK_METHOD(Done, folder_put,
              (std::string_view namespace_, std::string_view key, const JsonValue& value),
              (override));
  // JSON null inside the optional is a value, while nullopt is no value. Script them apart when
  // the caller treats them differently.
  MOCK_METHOD(Result<std::optional<JsonValue>>, folder_get,
              (std::string_view namespace_, std::string_view key), (const, override));
  MOCK_METHOD(Done, folder_delete, (std::string_view namespace_, std::string_view key), (override));
  // To a matcher, a nullopt prefix and an empty prefix are not equal, so expect the form the
  // caller really passes.
  MOCK_METHOD(Result<std::vector<std::string>>, folder_keys,
              (std::string_view namespace_, std::optional<std::string_view> prefix),
              (const, override));
  MOCK_METHOD(Result<std::uint64_t>, folder_len, (std::string_view namespace_), (const, override));
  // A failed Result is not the same as a good one holding false, and a caller may need a test for
  // each.
  MOCK_METHOD(Result<bool>, folder_exists, (std::string_view namespace_), (const, override));
};

}  // namespace qel::testing
