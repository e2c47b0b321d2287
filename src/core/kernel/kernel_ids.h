#pragma once
// The identifiers the kernel forms from its counters: agent pids, audit ids
// and port ids, each zero-padded to a minimum width and growing past it.
#include <cstdint>
#include <string>

namespace qel {

std::string format_pid(uint64_t number);       // pid:000001
std::string format_audit_id(uint64_t number);  // audit:00000001
// The same written over `out`, reusing its storage.
void write_audit_id(uint64_t number, std::string& out);
std::string format_port_id(uint64_t number);   // port:000001

}  // namespace qel
