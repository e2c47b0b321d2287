#pragma once
// The result value of a kernel operation: one of nine variants. Packets and
// contexts are held behind owning pointers and copied deeply with the value;
// a dropped packet is kept by its thread for the next packet value to
// overwrite (spare_block.h).
#include <cstdint>
#include <memory>
#include <string>
#include <iosfwd>
#include <variant>

#include "core/cid/cid.h"
#include "core/debug/debug_text.h"
#include "core/kernel/spare_block.h"
#include "core/records/memory/execution_context.h"
#include "core/records/memory/mem_packet.h"

namespace qel {

class SyscallValue {
 public:
  // The variants in declaration order.
  enum class Kind : uint8_t {
    None,
    Cid,
    Packet,
    AgentPid,
    SessionId,
    Bool,
    Count,
    Context,
    Error,
  };

  SyscallValue() = default;  // None
  SyscallValue(const SyscallValue& other);
  SyscallValue& operator=(const SyscallValue& other);
  SyscallValue(SyscallValue&&) noexcept = default;
  SyscallValue& operator=(SyscallValue&&) noexcept = default;

  static SyscallValue none() { return {}; }
  static SyscallValue cid(Cid id);
  // A packet value holds its own packet: copied from one the caller keeps,
  // or moved from one it gives up.
  static SyscallValue packet(const MemPacket& packet);
  static SyscallValue packet(MemPacket&& packet);
  // A packet value whose packet `fill` writes in place: it is handed a
  // packet holding anything and must set every field.
  template <class Fill>
  static SyscallValue packet_filled(Fill&& fill) {
    SpareObjectPtr<MemPacket> packet = take_spare_object<MemPacket>();
    fill(*packet);
    return SyscallValue(Data(std::move(packet)));
  }
  static SyscallValue agent_pid(std::string pid);
  // A session id, or the id of a new port.
  static SyscallValue session_id(std::string id);
  static SyscallValue boolean(bool value);
  static SyscallValue count(uint64_t value);
  static SyscallValue context(ExecutionContext context);
  // The message of a refused or failed call, or the text result of the few
  // operations that answer with a text.
  static SyscallValue error(std::string text);

  Kind kind() const { return static_cast<Kind>(data_.index()); }

  // The carried value when the variant matches, else null.
  const Cid* as_cid() const;
  const MemPacket* as_packet() const;
  const std::string* as_agent_pid() const;
  const std::string* as_session_id() const;
  const bool* as_bool() const;
  const uint64_t* as_count() const;
  const ExecutionContext* as_context() const;
  const std::string* as_error() const;

  friend bool operator==(const SyscallValue& a, const SyscallValue& b);

 private:
  template <int N>
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  using Data = std::variant<std::monostate, Cid, SpareObjectPtr<MemPacket>,
                            Text<0>, Text<1>, bool, uint64_t,
                            std::unique_ptr<ExecutionContext>, Text<2>>;

  explicit SyscallValue(Data data) : data_(std::move(data)) {}

  Data data_;
};

// Debug text: the variant name, followed for a variant that carries a value
// by that value's debug text in parentheses: None, Count(3), Bool(false),
// Error("Invalid payload"), Cid(Cid(b...)). debug_text(value) renders it.
template <>
struct DebugFormat<SyscallValue> {
  static void append(std::string& out, const SyscallValue& value);
};

// Lets test frameworks print values.
void PrintTo(const SyscallValue& value, std::ostream* out);

}  // namespace qel
