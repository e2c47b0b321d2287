#pragma once
// The hash of an audit entry: SHA-256 over "id:timestamp:Operation:pid:Outcome"
// (operation and outcome by their variant names), as 64 lower-case hex
// digits. Only these five parts are hashed; the link to the previous entry
// travels in `before_hash` beside it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/records/control/kernel_audit_entry.h"

namespace qel {

std::string audit_hash_text(const KernelAuditEntry& entry);
// The same text, written into `out` in place of what it held (a buffer
// reused from entry to entry allocates nothing once it has grown).
void write_audit_hash_text(const KernelAuditEntry& entry, std::string& out);

// SHA-256 of the bytes of `text` in lower-case hexadecimal.
std::string sha256_hex(std::string_view text);
// The same digits, written into `out` in place of what it held.
void write_sha256_hex(std::string_view text, std::string& out);
// `bytes` as lower-case hexadecimal digits, written into `out` in place of
// what it held.
void write_lower_hex(std::span<const uint8_t> bytes, std::string& out);

}  // namespace qel
