/*
 * Builds, copies, compares and prints the result value of a kernel operation. The factories choose
 * a variant alternative by type, kind() casts its index to Kind, and the accessors look it up by
 * type again, so the order of Data and the order of Kind must match. Packets and contexts sit
 * behind owning pointers, which is why copying and comparing treat them apart from the
 * alternatives held directly. Those pointers can be null after a move while the kind stays the
 * same.
 */
#include "core/kernel/syscall_value.h"

#include <ostream>

namespace qel {
namespace {

template <class T>
std::unique_ptr<T> clone(const std::unique_ptr<T>& p) {
  return p ? std::make_unique<T>(*p) : nullptr;
}

template <class T>
SpareObjectPtr<T> clone(const SpareObjectPtr<T>& p) {
  if (!p) return nullptr;
  // The spare object may still hold an earlier packet; the assignment below overwrites all of it.
  SpareObjectPtr<T> copy = take_spare_object<T>();
  *copy = *p;
  return copy;
}

}  // namespace

SyscallValue::SyscallValue(const SyscallValue& other)
    : data_(std::visit(
          [](const auto& held) -> Data {
            using T = std::decay_t<decltype(held)>;
            // Both pointers own their object, so the copy needs a new object of its own. The other
            // alternatives copy themselves.
            if constexpr (std::is_same_v<T, SpareObjectPtr<MemPacket>> ||
                          std::is_same_v<T, std::unique_ptr<ExecutionContext>>) {
              return clone(held);
            } else {
              return held;
            }
          },
          other.data_)) {}

SyscallValue& SyscallValue::operator=(const SyscallValue& other) {
  // The copy is finished before the old value is touched, so if it throws, this value is
  // unchanged. The move that follows cannot throw.
  if (this != &other) *this = SyscallValue(other);
  return *this;
}

SyscallValue SyscallValue::cid(Cid id) { return SyscallValue(Data(std::move(id))); }

SyscallValue SyscallValue::packet(const MemPacket& packet) {
  // Assigning a whole packet sets every field, as packet_filled requires of its callback. The
  // callback runs before packet_filled returns, so capturing by reference is enough.
  return packet_filled([&packet](MemPacket& out) { out = packet; });
}

SyscallValue SyscallValue::packet(MemPacket&& packet) {
  return packet_filled([&packet](MemPacket& out) { out = std::move(packet); });
}

SyscallValue SyscallValue::agent_pid(std::string pid) {
  // Pids, session ids and errors are all strings; the number in Text gives each its own type, so
  // lookup by type can tell them apart.
  return SyscallValue(Data(Text<0>{std::move(pid)}));
}

SyscallValue SyscallValue::session_id(std::string id) {
  return SyscallValue(Data(Text<1>{std::move(id)}));
}

SyscallValue SyscallValue::boolean(bool value) { return SyscallValue(Data(value)); }

// The parameter type selects the alternative: count(1) lands at index 6, Kind::Count, while
// boolean(true) lands at index 5, Kind::Bool.
SyscallValue SyscallValue::count(uint64_t value) {
  return SyscallValue(Data(value));
}

SyscallValue SyscallValue::context(ExecutionContext context) {
  return SyscallValue(
      Data(std::make_unique<ExecutionContext>(std::move(context))));
}

SyscallValue SyscallValue::error(std::string text) {
  return SyscallValue(Data(Text<2>{std::move(text)}));
}

const Cid* SyscallValue::as_cid() const { return std::get_if<Cid>(&data_); }

// Null means either another kind or a packet that was moved away, so a matching kind() alone does
// not allow dereferencing the result.
const MemPacket* SyscallValue::as_packet() const {
  const auto* p = std::get_if<SpareObjectPtr<MemPacket>>(&data_);
  return p ? p->get() : nullptr;
}

const std::string* SyscallValue::as_agent_pid() const {
  const auto* t = std::get_if<Text<0>>(&data_);
  return t ? &t->text : nullptr;
}

const std::string* SyscallValue::as_session_id() const {
  const auto* t = std::get_if<Text<1>>(&data_);
  return t ? &t->text : nullptr;
}

const bool* SyscallValue::as_bool() const { return std::get_if<bool>(&data_); }

const uint64_t* SyscallValue::as_count() const {
  return std::get_if<uint64_t>(&data_);
}

const ExecutionContext* SyscallValue::as_context() const {
  const auto* p = std::get_if<std::unique_ptr<ExecutionContext>>(&data_);
  return p ? p->get() : nullptr;
}

const std::string* SyscallValue::as_error() const {
  const auto* t = std::get_if<Text<2>>(&data_);
  return t ? &t->text : nullptr;
}

bool operator==(const SyscallValue& a, const SyscallValue& b) {
  // Settles values of different kinds, so agent_pid("a") and session_id("a") are unequal, and
  // ensures that std::get below finds the same type in b.
  if (a.data_.index() != b.data_.index()) return false;
  return std::visit(
      [&b](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        const T& other = std::get<T>(b.data_);
        if constexpr (std::is_same_v<T, SpareObjectPtr<MemPacket>> ||
                      std::is_same_v<T, std::unique_ptr<ExecutionContext>>) {
          // Equal pointers cover two nulls; otherwise both must be present and their contents
          // equal, so a deep copy is compared by what it holds.
          return held == other || (held && other && *held == *other);
        } else {
          return held == other;
        }
      },
      a.data_);
}

void DebugFormat<SyscallValue>::append(std::string& out,
                                       const SyscallValue& value) {
  using Kind = SyscallValue::Kind;
  // The variant name, then the carried value in parentheses.
  const auto wrap = [&out](std::string_view name, const auto& carried) {
    out += name;
    out.push_back('(');
    append_debug(out, carried);
    out.push_back(')');
  };
  // The kind and the accessors read the same index, so the matching accessor is non-null in each
  // case except Packet and Context, whose owning pointer may be empty.
  switch (value.kind()) {
    case Kind::None:
      out += "None";
      return;
    case Kind::Cid:
      return wrap("Cid", *value.as_cid());
    case Kind::Packet:
      // A moved-from value may have lost its packet.
      if (value.as_packet() == nullptr) {
        out += "Packet";
        return;
      }
      return wrap("Packet", *value.as_packet());
    case Kind::AgentPid:
      return wrap("AgentPid", *value.as_agent_pid());
    case Kind::SessionId:
      return wrap("SessionId", *value.as_session_id());
    case Kind::Bool:
      return wrap("Bool", *value.as_bool());
    case Kind::Count:
      return wrap("Count", *value.as_count());
    case Kind::Context:
      // As for a packet, a moved-from context prints its bare name.
      if (value.as_context() == nullptr) {
        out += "Context";
        return;
      }
      return wrap("Context", *value.as_context());
    case Kind::Error:
      return wrap("Error", *value.as_error());
  }
}

void PrintTo(const SyscallValue& value, std::ostream* out) {
  *out << debug_text(value);
}

}  // namespace qel
