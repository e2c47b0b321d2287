/*
 * Turns raw text into a stored packet with entity candidates, grounding tags, claim verdicts and a
 * quality score, and gathers stored packets back into a context. Candidates come from the text
 * alone and tags from the grounding table, so both are ready before the kernel is touched. The
 * write comes next, because claim verification needs the new packet's identifier and the judgment
 * needs the verdicts. The context path only reads: it merges namespace and session packets, sorts
 * and cuts them, and adds a judgment made without claims.
 */
#include "engine/binding/perception.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/kernel/kernel_clock.h"
#include "core/kernel/text_hash.h"
#include "core/text/unicode_text.h"
#include "engine/facade/memory_facade.h"

namespace qel {
namespace {

constexpr std::array<std::string_view, 10> kStopWords{"with", "from", "this", "that", "the",
                                                      "and",  "for",  "has",  "was",  "are"};

bool is_colon_term_char(char32_t c) { return c == U'_' || c == U':' || is_alphanumeric(c); }

// `word` without the characters at either end for which `keep` is false.
template <class Keep>
std::string_view trim_to(std::string_view word, Keep keep) {
  // `first` at word.size() means that no character was kept so far. Only the ends are trimmed, so
  // "(a-b)!" becomes "a-b", and stepping by code point never splits a multi-byte character.
  std::size_t first = word.size();
  std::size_t last_end = 0;
  std::size_t pos = 0;
  while (pos < word.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(word, pos);
    if (!keep(c)) continue;
    if (first == word.size()) first = start;
    last_end = pos;
  }
  if (first == word.size()) return {};
  return word.substr(first, last_end - first);
}

std::string_view trim_to_alphanumeric(std::string_view word) {
  return trim_to(word, [](char32_t c) { return is_alphanumeric(c); });
}

// An empty word gives false, so a word of punctuation alone ends a phrase.
bool begins_upper_case(std::string_view word) {
  std::size_t pos = 0;
  return !word.empty() && is_upper_case(next_code_point(word, pos));
}

// The whole phrase is compared, so "The" is dropped while "The Hague" stays.
bool is_stop_word(std::string_view phrase) {
  const std::string lowered = to_lower(phrase);
  return std::find(kStopWords.begin(), kStopWords.end(), lowered) != kStopWords.end();
}

// The candidate list with a set of what it holds, so that the duplicate
// test stays constant-time however many words the content has.
class CandidateList {
 public:
  // The transparent hash and comparison let a view be looked up without building a string.
  bool holds(std::string_view text) const { return seen_.count(text) != 0; }
  // Duplicates are not tested here: callers ask holds() first, or the text would be listed twice.
  void add(std::string text) {
    items_.push_back(std::move(text));
    // `text` has been moved from by now, so the set must copy from the list.
    seen_.insert(items_.back());
  }
  std::size_t size() const { return items_.size(); }
  std::vector<std::string> take() { return std::move(items_); }

 private:
  // The set keeps copies: views into the vector would dangle as it grows.
  std::vector<std::string> items_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> seen_;
};

}  // namespace

std::vector<std::string> perception_candidates(std::string_view content, uint64_t max_entities) {
  const std::vector<std::string_view> words = split_white_space(content);
  CandidateList list;

  // Colon terms. The list is cut to `max_entities` at the end, so terms
  // found once it is full could never be kept.
  for (std::string_view word : words) {
    if (list.size() >= max_entities) break;
    const std::string_view term = trim_to(word, is_colon_term_char);
    // The length is in bytes: "(dx:E11)," gives "dx:E11", while "a:b" is too short.
    if (term.size() >= 4 && term.find(':') != std::string_view::npos && !list.holds(term))
      list.add(std::string(term));
  }

  // Capitalised phrases.
  std::size_t i = 0;
  // "Dr. Anna Smith, visited Bonn" gives "Anna Smith" and "Bonn": "Dr" is under 3 bytes, the comma
  // is trimmed without ending the phrase, and "visited" ends it.
  while (i < words.size() && list.size() < max_entities) {
    const std::string_view first = trim_to_alphanumeric(words[i]);
    ++i;
    if (first.size() < 3 || !begins_upper_case(first)) continue;
    std::string phrase(first);
    while (i < words.size()) {
      const std::string_view next = trim_to_alphanumeric(words[i]);
      // Later words have no minimum length, so "Vitamin C" stays whole. The word that breaks the
      // run is not consumed; the outer loop looks at it again.
      if (!begins_upper_case(next)) break;
      phrase += ' ';
      phrase += next;
      ++i;
    }
    if (phrase.size() >= 3 && !list.holds(phrase) && !is_stop_word(phrase))
      list.add(std::move(phrase));
  }
  return list.take();
}

PerceivedInput perceive_input(std::string_view content, const PerceptionSettings& settings) {
  PerceivedInput input;
  // The clock is read before the mining, so the timestamp marks the start and not the time of the
  // write.
  input.timestamp = now_millis();
  input.entities = perception_candidates(content, settings.max_entities);
  return input;
}

std::vector<std::string> grounding_tags(const std::vector<std::string>& entities,
                                        const GroundingTable& grounding) {
  // Tags follow the order of the candidates, then of the categories. Repeats are kept when two
  // candidates find the same entry, and an empty description leaves the colon at the end, as in
  // "E11:".
  std::vector<std::string> tags;
  const std::vector<std::string_view> categories = grounding.category_names();
  for (const std::string& candidate : entities)
    for (std::string_view category : categories)
      if (const GroundingEntry* entry = grounding.lookup(category, candidate))
        tags.push_back(std::string(entry->code).append(":").append(entry->desc));
  return tags;
}

FacadeResult<PerceptionResult> engine_perceive_observe(
    Kernel& kernel, const std::string& agent_pid, const std::string& content,
    const std::string& user, const std::string& pipeline, std::optional<std::string> session_id,
    const std::vector<Claim>* claims, const GroundingTable* grounding,
    const PerceptionSettings& settings) {
  PerceivedInput input = perceive_input(content, settings);
  // Without a table the tags stay empty and the write goes ahead.
  if (grounding != nullptr) input.tags = grounding_tags(input.entities, *grounding);
  return engine_observe_input(kernel, std::move(input), agent_pid, content, user, pipeline,
                              std::move(session_id), claims, settings);
}

FacadeResult<PerceptionResult> engine_observe_input(
    Kernel& kernel, PerceivedInput input, const std::string& agent_pid, const std::string& content,
    const std::string& user, const std::string& pipeline, std::optional<std::string> session_id,
    const std::vector<Claim>* claims, const PerceptionSettings& settings) {
  PerceptionResult result;
  result.timestamp = input.timestamp;
  // The entities move into the result first, and the write below takes them from there;
  // `input.entities` must not be used after this.
  result.entities = std::move(input.entities);

  FacadeResult<Cid> written =
      engine_memory_write(kernel, agent_pid, content, user, pipeline, settings.packet_type,
                          std::move(session_id), result.entities, std::move(input.tags));
  if (!written) return FacadeResult<PerceptionResult>::failure(std::move(written).error());
  result.cid = written.value().to_string();

  if (claims != nullptr && settings.extract_claims) {
    // The packet is already stored at this point, so rejected claims lead to warnings and do not
    // undo the write.
    VerificationResult verification = verify_claims(*claims, content, result.cid);
    if (const uint64_t rejected = verification.rejected_count(); rejected > 0)
      result.warnings.push_back(std::to_string(rejected) + " claims rejected");
    if (const uint64_t review = verification.needs_review_count(); review > 0)
      result.warnings.push_back(std::to_string(review) + " claims need review");
    result.verification = std::move(verification);
  }

  // Judging after the write lets the new packet count. A null verification leaves the claim
  // dimensions at their starting values.
  JudgmentReport judgment = judgment_report(
      kernel, result.verification ? &*result.verification : nullptr, settings.judgment_profile);
  result.quality_grade = std::move(judgment.grade);
  result.quality_score = judgment.score;
  for (std::string& warning : judgment.warnings) result.warnings.push_back(std::move(warning));
  return FacadeResult<PerceptionResult>::success(std::move(result));
}

PerceptionContext engine_perceive_context(const Kernel& kernel, const std::string& namespace_,
                                          std::optional<std::string> session_id, uint64_t limit,
                                          const JudgmentProfile& profile) {
  PerceptionContext context;
  context.memories = engine_search_namespace(kernel, namespace_, limit);
  // Counted before session packets are added and the list is cut, so it can differ from the final
  // number of memories.
  context.total_found = context.memories.size();
  if (session_id) {
    // The set starts with the namespace's packets, and a failed insert marks a duplicate. With a
    // limit of 3, three namespace packets and three session packets sharing one make five, of
    // which the two oldest are cut.
    std::unordered_set<std::string> listed;
    for (const PacketSummary& memory : context.memories) listed.insert(memory.cid);
    for (PacketSummary& memory : engine_search_session(kernel, *session_id, limit))
      if (listed.insert(memory.cid).second) context.memories.push_back(std::move(memory));
  }
  // Sorting must come before the cut, or newer session packets at the end would be lost. Being
  // stable, it keeps namespace packets ahead of session ones with the same timestamp.
  std::stable_sort(context.memories.begin(), context.memories.end(),
                   [](const PacketSummary& a, const PacketSummary& b) {
                     return a.timestamp > b.timestamp;
                   });
  if (context.memories.size() > limit) context.memories.resize(limit);
  context.judgment = judgment_report(kernel, nullptr, profile);
  context.namespace_ = namespace_;
  context.session_id = std::move(session_id);
  return context;
}

}  // namespace qel
