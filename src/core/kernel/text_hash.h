#pragma once
// The hash of the kernel's tables keyed by caller-chosen text (namespaces,
// session ids, pids, ports, channels): transparent, so lookups take a
// std::string_view, and keyed at random per table, so texts chosen to
// collide under one table's key are spread under another's and a caller
// cannot make the kernel's lookups linear.
#include "core/hashing/seeded_text_hash.h"

namespace qel {

using TextHash = SeededTextHash;

}  // namespace qel
