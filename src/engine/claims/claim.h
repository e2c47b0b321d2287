#pragma once
// Claims drawn from a source text and the verdicts of checking them against
// that text: each claim carries the quote it rests on, how it says the
// source supports it, and optionally a code.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums/enum_table.h"

namespace qel {

// How a claim says its source supports it.
enum class ClaimSupport : uint8_t { Explicit, Implied, Absent };

// "explicit" and "implied" after lower-casing and trimming white space at
// both ends; anything else (the empty text included) is Absent.
ClaimSupport parse_claim_support(std::string_view text);

enum class ClaimStatus : uint8_t { Confirmed, Rejected, NeedsReview };

template <>
struct EnumTraits<ClaimStatus> {
  static constexpr std::string_view type_name = "ClaimStatus";
  static constexpr std::array<EnumVariant<ClaimStatus>, 3> variants{{
      {ClaimStatus::Confirmed, "confirmed", "Confirmed"},
      {ClaimStatus::Rejected, "rejected", "Rejected"},
      {ClaimStatus::NeedsReview, "needs_review", "NeedsReview"},
  }};
};

// "confirmed", "rejected" or "needs_review".
constexpr std::string_view claim_status_name(ClaimStatus status) {
  return snake_name(status);
}

struct Claim {
  std::string item;      // the claimed item, looked up under its category
  std::string category;  // grounding-table category of the item
  std::string quote;     // the evidence quote from the source
  ClaimSupport support = ClaimSupport::Absent;
  std::optional<std::string> code;
  std::optional<std::string> code_desc;
  std::optional<std::string> field_path;  // the caller's, carried along
  std::string source_cid;                 // carried along

  bool operator==(const Claim&) const = default;
};

struct ClaimVerdict {
  Claim claim;
  std::string reason;
  ClaimStatus status = ClaimStatus::Rejected;

  bool operator==(const ClaimVerdict&) const = default;
};

struct VerificationResult {
  std::string source_cid;
  std::vector<ClaimVerdict> verdicts;  // one per claim, in claim order

  // The verdicts of one status, in order.
  std::vector<const ClaimVerdict*> confirmed() const;
  std::vector<const ClaimVerdict*> rejected() const;

  uint64_t confirmed_count() const;
  uint64_t rejected_count() const;
  uint64_t needs_review_count() const;

  // Confirmed verdicts over all verdicts; 1.0 without verdicts.
  double validity_ratio() const;

  // "{status}: '{item}' — {reason}" for every verdict that is not
  // confirmed, in order.
  std::vector<std::string> warnings() const;
};

// Checks every claim against the source text (compared lower-cased, final
// and other sigma alike: comparison_key); never fails.
VerificationResult verify_claims(const std::vector<Claim>& claims,
                                 std::string_view source_text, std::string source_cid);

}  // namespace qel
