// The grounding, claim and judgment methods of Korvane: loading and reading
// the object's grounding table, verifying claims against a source text and
// the table, and judging the kernel's state with or without claim verdicts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/text/unicode_text.h"
#include "engine/binding/grounding_table.h"
#include "engine/binding/judgment_profile.h"
#include "engine/binding/judgment_report.h"
#include "engine/claims/claim.h"
#include "engine/results/trust_score.h"
#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"
#include "python/korvane_methods/judgment_dict.h"
#include "python/korvane_methods/korvane_method_groups.h"
#include "python/korvane_methods/on_kernel.h"
#include "python/korvane_methods/py_values.h"
#include "python/korvane_state.h"
#include "python/module_classes.h"

namespace qel {
namespace {

using Self = SharedSelf<KorvaneState>;

// Ties the generic borrow to the Python type of Korvane. The result may hold a failure in place of
// the state, so every body below tests ok() before its first me-> and moves the failure out to the
// caller.
Self borrow(PyObject* self) { return borrow_shared<KorvaneState>(self, korvane_type()); }

// Used when a caller gives no profile. The signature text of judgment and judgment_with_claims
// spells out the same word as its default, so a change here has to be made there too.
constexpr std::string_view kDefaultProfile = "default";

// The value under `key`, if the dict has it.
const std::string* find_key(const TextDict& dict, std::string_view key) {
  // The scan is linear and the first match wins. The pointer refers into the dict, so it can be
  // used only while that dict is alive and unchanged; null means the key is missing, while a key
  // with an empty value gives a pointer to an empty string.
  for (const auto& [k, v] : dict)
    if (k == key) return &v;
  return nullptr;
}

// The fallback stands in for a missing key only. With "conditions" as fallback, a dict without
// "category" gives "conditions", but {"category": ""} gives the empty string.
std::string value_or(const TextDict& dict, std::string_view key, std::string_view fallback) {
  const std::string* value = find_key(dict, key);
  return value != nullptr ? *value : std::string(fallback);
}

// One claim per dict. A claim without "code" (or whose "code" is blank)
// takes the code and description of its item's entry in the loaded table;
// "code_desc" counts only beside a code.
std::vector<Claim> claims_from_dicts(const std::vector<TextDict>& dicts,
                                     const GroundingSlot& table, const std::string& source_cid) {
  std::vector<Claim> claims;
  claims.reserve(dicts.size());
  for (const TextDict& dict : dicts) {
    // Item and category are filled in before the code is settled, because the table lookup below
    // searches by those two fields, including the "conditions" default.
    Claim claim;
    claim.item = value_or(dict, "item", "");
    claim.category = value_or(dict, "category", "conditions");
    claim.quote = value_or(dict, "quote", "");
    claim.support = parse_claim_support(value_or(dict, "support", "absent"));
    // Read with find_key and not value_or, since a missing code has to be told apart from a given
    // one. A code of "  " counts as missing and falls through to the table, while a given code is
    // taken as it stands and the table is not consulted.
    const std::string* code = find_key(dict, "code");
    if (code != nullptr && !is_blank(*code)) {
      claim.code = *code;
      if (const std::string* desc = find_key(dict, "code_desc")) claim.code_desc = *desc;
    } else if (table) {
      // With no table loaded, or no entry for the pair, code and description stay unset and the
      // claim is still added. So the result has as many claims as there were dicts, in the same
      // order.
      if (const GroundingEntry* entry = table->lookup(claim.category, claim.item)) {
        claim.code = entry->code;
        claim.code_desc = entry->desc;
      }
    }
    if (const std::string* path = find_key(dict, "field_path")) claim.field_path = *path;
    claim.source_cid = source_cid;
    claims.push_back(std::move(claim));
  }
  return claims;
}

// An unset text becomes an empty Python string, not None, so the "code" and "code_desc" keys hold
// a str either way. The temporary string lives until the end of the full expression, which is long
// enough for the view handed to to_python.
Fallible<PyRef> text_or_empty(const std::optional<std::string>& text) {
  return to_python(std::string_view(text ? *text : std::string()));
}

// Takes a pointer because the confirmed and rejected lists refer to verdicts kept elsewhere; the
// VerificationResult must therefore outlive the conversion. The values are handed over as Fallible
// results, so a failed conversion is left for make_dict to deal with.
Fallible<PyRef> confirmed_to_dict(const ClaimVerdict* verdict) {
  const Claim& claim = verdict->claim;
  return make_dict({
      {"item", to_python(std::string_view(claim.item))},
      {"code", text_or_empty(claim.code)},
      {"code_desc", text_or_empty(claim.code_desc)},
      {"quote", to_python(std::string_view(claim.quote))},
      {"reason", to_python(std::string_view(verdict->reason))},
  });
}

// The outcome is a constant here, not read from the verdict, so this function fits only entries of
// the rejected list. Unlike a confirmed entry, the dict carries neither the quote nor the code
// description.
Fallible<PyRef> rejected_to_dict(const ClaimVerdict* verdict) {
  return make_dict({
      {"item", to_python(std::string_view(verdict->claim.item))},
      {"code", text_or_empty(verdict->claim.code)},
      {"outcome", to_python(claim_status_name(ClaimStatus::Rejected))},
      {"reason", to_python(std::string_view(verdict->reason))},
  });
}

// The arguments (claims_dicts, source_text, source_cid) shared by the two
// claim methods.
struct ClaimArguments {
  std::vector<TextDict> dicts;
  std::string source_text;
  std::string source_cid;
};

// The positions 0 to 2 must match the first three names in both kVerifySpec and
// kJudgmentClaimsSpec. Nothing is checked here: the reader remembers a failure, and the caller has
// to test args.ok() before it uses what was read.
ClaimArguments read_claim_arguments(ArgumentReader& args) {
  ClaimArguments read;
  read.dicts = args.text_dict_list(0);
  read.source_text = args.text(1);
  read.source_cid = args.text(2);
  return read;
}

// The claims take their codes from the table under its lock; they are
// verified once it is released.
VerificationResult verify_against_table(const ClaimArguments& input,
                                        const SharedHandle<GroundingSlot>& table) {
  // The claims come back by value with their own copies of the codes, so no pointer into the table
  // leaves the lambda. That is what allows another thread to swap the table while verification
  // goes on.
  const std::vector<Claim> claims = table.all_or_nothing([&](const GroundingSlot& held) {
    return claims_from_dicts(input.dicts, held, input.source_cid);
  });
  return verify_claims(claims, input.source_text, input.source_cid);
}

// In these specs the names give the argument positions and the final number tells how many of them
// are required. For example, judgment_with_claims has four names and the number 3, so its body has
// to supply a default for position 3, the profile.
constexpr ArgumentSpec kLoadTableSpec{"Korvane", "load_grounding_table", {"path"}, 1};
constexpr ArgumentSpec kLoadJsonSpec{"Korvane", "load_grounding_json", {"json_str"}, 1};
constexpr ArgumentSpec kLookupSpec{"Korvane", "lookup_code", {"category", "term"}, 2};
constexpr ArgumentSpec kVerifySpec{
    "Korvane", "verify_claims", {"claims_dicts", "source_text", "source_cid"}, 3};
constexpr ArgumentSpec kJudgmentSpec{"Korvane", "judgment", {"profile"}, 0};
constexpr ArgumentSpec kJudgmentClaimsSpec{
    "Korvane", "judgment_with_claims", {"claims_dicts", "source_text", "source_cid", "profile"}, 3};

using TableLoader = FacadeResult<GroundingTable> (*)(std::string_view);

// Adapts from_file, which takes a std::string, to the TableLoader signature so that it can be a
// template argument of load_body. GroundingTable::from_json is passed without such a wrapper.
FacadeResult<GroundingTable> table_from_file(std::string_view path) {
  return GroundingTable::from_file(std::string(path));
}

// The swap in load_body runs while the slot is locked and relies on not throwing. If GroundingSlot
// ever gets a swap that may throw, the build stops here instead of that promise being lost
// silently.
static_assert(std::is_nothrow_swappable_v<GroundingSlot>);

// The new table is read and built whole before the slot is locked, then
// swapped in, which cannot fail; a failure keeps the table already loaded.
// The table it replaces is freed once the slot is unlocked.
template <TableLoader Load>
Fallible<PyRef> load_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // This is a view and not a copy, so it has to be used up by Load within this call and must not
  // be stored.
  const std::string_view source = args.text_view(0);
  if (!args.ok()) return args.take_failure();
  FacadeResult<GroundingTable> table = Load(source);
  // A file or JSON text that cannot be loaded becomes a Python RuntimeError with the loader's own
  // message. The return comes before the slot is touched.
  if (!table.ok()) return PyFailure::runtime_error(table.error());
  GroundingSlot loaded(std::move(table).value());
  me->grounding_table.all_or_nothing([&](GroundingSlot& slot) { slot.swap(loaded); });
  return none_to_python();
}

Fallible<PyRef> lookup_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string category = args.text(0);
  std::string term = args.text(1);
  if (!args.ok()) return args.take_failure();
  // The entry points into the table, so the Python dict is built inside the lambda, while the lock
  // still keeps the table in place. Returning the entry and converting it later would leave a
  // dangling pointer if a load swapped the table in between.
  return me->grounding_table.all_or_nothing(
      [&](const GroundingSlot& table) -> Fallible<PyRef> {
        // No loaded table and no matching entry take the same path and both give None, so a caller
        // cannot tell the two apart from the result.
        const GroundingEntry* entry = table ? table->lookup(category, term) : nullptr;
        if (entry == nullptr) return none_to_python();
        return make_dict({
            {"code", to_python(entry->code)},
            {"desc", to_python(entry->desc)},
            {"system", to_python(entry->system)},
        });
      });
}

Fallible<PyRef> verify_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  ClaimArguments input = read_claim_arguments(args);
  if (!args.ok()) return args.take_failure();
  // The table lock has been taken and released by the time this returns; the kernel is used in a
  // separate step after it. The result must stay alive until the dict is built, since the
  // confirmed and rejected lists are made from pointers to its verdicts.
  const VerificationResult result = verify_against_table(input, me->grounding_table);
  const TrustBreakdown trust = on_kernel(me,
      [&](const Kernel& kernel) { return adjust_trust_for_claims(kernel, result); });
  const uint64_t total = result.verdicts.size();
  // The confirmed and rejected verdicts are listed in full, while those that need review appear as
  // a count. "total" is the number of verdicts of any status. An unset claim_validity is reported
  // as 0, so a 0 there does not prove that a validity was worked out.
  return make_dict({
      {"confirmed", make_list(result.confirmed(), confirmed_to_dict)},
      {"rejected", make_list(result.rejected(), rejected_to_dict)},
      {"confirmed_count", to_python(result.confirmed_count())},
      {"rejected_count", to_python(result.rejected_count())},
      {"needs_review_count", to_python(result.needs_review_count())},
      {"total", to_python(total)},
      {"validity_ratio", to_python(result.validity_ratio())},
      {"warnings", to_python(result.warnings())},
      {"trust_score", to_python(static_cast<uint64_t>(trust.total))},
      {"trust_grade", to_python(std::string_view(trust.grade))},
      {"claim_validity", to_python(static_cast<uint64_t>(trust.claim_validity.value_or(0)))},
  });
}

Fallible<PyRef> judgment_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string profile_name = args.text(0, std::string(kDefaultProfile));
  if (!args.ok()) return args.take_failure();
  const JudgmentProfile profile = judgment_profile_named(profile_name);
  // The null pointer stands for a judgment without claim verdicts; judgment_with_claims calls the
  // same report function with a result in that place. The report is finished before any Python
  // object is made from it.
  return judgment_to_dict(on_kernel(me,
      [&](const Kernel& kernel) { return judgment_report(kernel, nullptr, profile); }));
}

Fallible<PyRef> judgment_with_claims_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  ClaimArguments input = read_claim_arguments(args);
  // The profile follows the three shared claim arguments, hence position 3. It is read before the
  // single args.ok() test, which thus covers all four arguments.
  std::string profile_name = args.text(3, std::string(kDefaultProfile));
  if (!args.ok()) return args.take_failure();
  const VerificationResult result = verify_against_table(input, me->grounding_table);
  const JudgmentProfile profile = judgment_profile_named(profile_name);
  // The second argument adds three claim figures to the keys of a plain judgment. They come
  // straight from the verification result, not from the report.
  return judgment_to_dict(
      on_kernel(me,
          [&](const Kernel& kernel) { return judgment_report(kernel, &result, profile); }),
      {{"confirmed_count", to_python(result.confirmed_count())},
       {"rejected_count", to_python(result.rejected_count())},
       {"validity_ratio", to_python(result.validity_ratio())}});
}

// These flags tell Python how to call the function behind the pointer: an argument array, a count
// and the keyword names. They must go with a fastcall_method entry; with another kind of function
// the call would pass the wrong arguments.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

std::span<const PyMethodDef> korvane_grounding_methods() {
  // Built on first use, as the other method groups are.
  static const PyMethodDef methods[] = {
      {"load_grounding_table",
       as_cfunction(fastcall_method<kLoadTableSpec, load_body<table_from_file>>), kFast,
       "load_grounding_table($self, path)\n--\n\nLoad a grounding table from a JSON file."},
      {"load_grounding_json",
       as_cfunction(fastcall_method<kLoadJsonSpec, load_body<GroundingTable::from_json>>), kFast,
       "load_grounding_json($self, json_str)\n--\n\nLoad a grounding table from a JSON string."},
      {"lookup_code", as_cfunction(fastcall_method<kLookupSpec, lookup_body>), kFast,
       "lookup_code($self, category, term)\n--\n\n"
       "Lookup a code from the grounding table. Returns {code, desc, system} or None."},
      {"verify_claims", as_cfunction(fastcall_method<kVerifySpec, verify_body>), kFast,
       "verify_claims($self, claims_dicts, source_text, source_cid)\n--\n\n"
       "Verify a list of claims against source text.\n"
       "\n"
       "Each claim is a dict: {item, category, quote, support, code?, code_desc?}\n"
       "source_text: the original text to verify against\n"
       "source_cid: the CID of the source packet\n"
       "\n"
       "Returns a dict with: confirmed (list), rejected (list), needs_review (list),\n"
       "validity_ratio (float), warnings (list of strings)"},
      {"judgment", as_cfunction(fastcall_method<kJudgmentSpec, judgment_body>), kFast,
       "judgment($self, profile=\"default\")\n--\n\n"
       "Compute advanced 8-dimension judgment score.\n"
       "Returns dict with: score, grade, explanation, dimensions (dict), warnings."},
      {"judgment_with_claims",
       as_cfunction(fastcall_method<kJudgmentClaimsSpec, judgment_with_claims_body>), kFast,
       "judgment_with_claims($self, claims_dicts, source_text, source_cid, "
       "profile=\"default\")\n--\n\n"
       "Compute judgment with claim verification results.\n"
       "claims_dicts: list of {item, category, quote, support, code?, code_desc?}\n"
       "source_text: original text to verify against\n"
       "source_cid: CID of source packet"},
  };
  // The array is static because Python keeps pointers to its method definitions for as long as the
  // methods exist. It has no terminating null entry; the span carries the length, so whoever
  // registers the methods must go by its size.
  return methods;
}

}  // namespace qel
