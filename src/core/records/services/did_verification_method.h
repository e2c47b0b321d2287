#pragma once
// A decentralised identifier registered for an agent. The kernel checks no
// key: the record is stored as its registrant supplies it.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct DidVerificationMethod {
  std::string did;
  std::string method;
  std::optional<std::string> public_key_hex;
  std::optional<std::string> controller;
  int64_t created_at = 0;  // ms since the epoch
  bool revoked = false;

  bool operator==(const DidVerificationMethod&) const = default;
};

template <>
struct RecordSchema<DidVerificationMethod> {
  static constexpr std::string_view name = "DidVerificationMethod";
  static const auto& fields() {
    using R = DidVerificationMethod;
    static const auto f = std::make_tuple(
        field("did", &R::did),
        field("method", &R::method),
        field("public_key_hex", &R::public_key_hex).written_when_present(),
        field("controller", &R::controller).written_when_present(),
        field("created_at", &R::created_at),
        field("revoked", &R::revoked));
    return f;
  }
};

}  // namespace qel
