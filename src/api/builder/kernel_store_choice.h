#pragma once
// Opens the kernel store that a storage setting names. The first matching
// rule decides (byte-wise, case-sensitive):
//   absent, "", "memory"          in memory
//   "qeldb:" + path               disk store at path
//   path ending in ".qeldb"       disk store at the whole text
//   "prolly"                      in memory, with a notice
//   "sqlite:..."                  in memory, with a notice
//   "postgres://", "postgresql://" in memory, with a notice
//   anything else                 disk store at the whole text, as a path
// A disk store that cannot be opened leaves a notice and an in-memory store.
// Notices go to standard error, one line each, beginning "[korvane] "; the
// texts they echo have `secrets` (those of the LLM settings) and URI
// passwords masked and control characters escaped.
#include <memory>
#include <optional>
#include <string>

#include "core/store/kernel_store.h"
#include "engine/llm/known_secrets.h"

namespace qel {

std::shared_ptr<KernelStore> open_kernel_store(const std::optional<std::string>& setting,
                                               const KnownSecrets& secrets = {});

}  // namespace qel
