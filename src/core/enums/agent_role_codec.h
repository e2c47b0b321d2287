#pragma once
// JSON form of AgentRole.
//
// JSON: a fixed role is its text ("tool_agent"), also read from the object
// form {"tool_agent": null}; a custom role is {"custom":"ops"}. Reading
// fails with
//   "custom" as a string   "invalid type: unit variant, expected newtype
//                          variant"
//   {"custom": 5}          "invalid type: integer `5`, expected a string"
//   an unknown text        "unknown variant `x`, expected one of `reader`,
//                          ..., `custom`"
// and otherwise as every enumeration does (json_enum.h).
//
// Header-only so that the enumerations library itself does not need the
// JSON library; whoever instantiates the codec links it anyway.
#include <string>
#include <string_view>
#include <utility>

#include "core/enums/agent_role.h"
#include "core/json/json_enum.h"
#include "core/schema/json_codec.h"

namespace qel {

template <>
struct JsonCodec<AgentRole> {
  static void write(JsonWriter& w, const AgentRole& role) {
    if (!role.is_custom()) {
      w.string(snake_name(role.kind()));
      return;
    }
    w.begin_object();
    w.key(snake_name(AgentRole::Custom));
    w.string(role.name());
    w.end_object();
  }

  static bool read(JsonReader& r, AgentRole& role) {
    std::string_view tag;
    bool object_form = false;
    if (!r.begin_variant(tag, object_form)) return false;
    const auto kind = enum_from_snake<AgentRole::Kind>(tag);
    if (!kind) {
      return r.fail_unknown_variant(
          tag, enum_expected_variants<AgentRole::Kind>());
    }
    if (*kind != AgentRole::Custom) {
      if (object_form && !(r.read_unit() && r.end_variant(true))) return false;
      role = AgentRole(*kind);
      return true;
    }
    // The custom role carries its name, so the bare text has no value.
    if (!object_form) {
      return r.fail("invalid type: unit variant, expected newtype variant");
    }
    std::string name;
    if (!r.read_string(name) || !r.end_variant(true)) return false;
    role = AgentRole::custom(std::move(name));
    return true;
  }
};

}  // namespace qel
