/*
 * Two enumerations, each paired with a constant table that the templates of enum_table.h read to
 * turn a value into its text and a text back into its value. The outcome also gets a to_string,
 * which goes through the same table.
 */
#pragma once
// The outcome and the severity of a kernel audit entry.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/enums/enum_table.h"

namespace qel {

enum class AuditOutcome : uint8_t {
  Success,
  Denied,
  Failed,
  Skipped,
  Pending,
};

template <>
struct EnumTraits<AuditOutcome> {
  static constexpr std::string_view type_name = "AuditOutcome";
  static constexpr std::array<EnumVariant<AuditOutcome>, 5> variants{{
      {AuditOutcome::Success, "success", "Success"},
      {AuditOutcome::Denied, "denied", "Denied"},
      {AuditOutcome::Failed, "failed", "Failed"},
      {AuditOutcome::Skipped, "skipped", "Skipped"},
      {AuditOutcome::Pending, "pending", "Pending"},
  }};
};

// Declared from least to most severe, so the built-in comparison orders them: Warn (2) < Error
// (3).
enum class AuditSeverity : uint8_t {
  Debug,
  Info,
  Warn,
  Error,
  Critical,
  Fatal,
};

template <>
struct EnumTraits<AuditSeverity> {
  static constexpr std::string_view type_name = "AuditSeverity";
  static constexpr std::array<EnumVariant<AuditSeverity>, 6> variants{{
      {AuditSeverity::Debug, "debug", "Debug"},
      {AuditSeverity::Info, "info", "Info"},
      {AuditSeverity::Warn, "warn", "Warn"},
      {AuditSeverity::Error, "error", "Error"},
      {AuditSeverity::Critical, "critical", "Critical"},
      {AuditSeverity::Fatal, "fatal", "Fatal"},
  }};
};

// Display text: the JSON text.
inline std::string to_string(AuditOutcome outcome) {
  // The view points into the static table; the copy gives the caller a string of its own.
  return std::string(snake_name(outcome));
}

}  // namespace qel
