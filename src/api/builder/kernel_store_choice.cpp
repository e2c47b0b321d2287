/*
 * Turns an optional storage setting into a shared kernel store, falling back to memory whenever no
 * disk store results. The first matching test in open_kernel_store decides, with a plain disk path
 * as the last resort. Disk openings share one helper, and every notice passes through
 * print_notice, which masks known secrets in the finished line.
 */
#include "api/builder/kernel_store_choice.h"

#include <cstdio>
#include <string_view>

#include "api/builder/notice_text.h"
#include "core/store/in_memory_kernel_store.h"
#include "engine/store/disk_kernel_store.h"
#include "engine/store/disk_store_scheme.h"

namespace qel {
namespace {

void print_notice(const KnownSecrets& secrets, std::string_view text) {
  // Masking the assembled line covers the path and the error text alike; writing by length keeps
  // percent signs from being read as format directives.
  const std::string line = secrets.mask_known(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::shared_ptr<KernelStore> in_memory() { return std::make_shared<InMemoryKernelStore>(); }

// `store_name` is how the failure notice names the store ("qeldb", "storage").
std::shared_ptr<KernelStore> open_disk(std::string_view path, std::string_view store_name,
                                       const KnownSecrets& secrets) {
  StoreResult<DiskKernelStore> opened = DiskKernelStore::open(path);
  if (opened) return std::make_shared<DiskKernelStore>(std::move(opened).value());
  print_notice(secrets, "[korvane] Failed to open " + std::string(store_name) + " at '" +
               notice_safe(path, UrlsIn::Address) +
               "': " + notice_safe_quoting(opened.error().to_string(), path) +
               ". Falling back to in-memory.\n");
  return in_memory();
}

}  // namespace

std::shared_ptr<KernelStore> open_kernel_store(const std::optional<std::string>& setting,
                                               const KnownSecrets& secrets) {
  if (!setting) return in_memory();
  const std::string_view text = *setting;
  const std::string prefix = std::string(kDiskStoreScheme) + ":";
  const std::string suffix = "." + std::string(kDiskStoreScheme);

  if (text.empty() || text == "memory") return in_memory();
  // Tested before the suffix: "qeldb:a.qeldb" opens "a.qeldb", whereas the suffix test would keep
  // the prefix in the path. A bare "qeldb:" passes on an empty path.
  if (text.starts_with(prefix))
    return open_disk(text.substr(prefix.size()), kDiskStoreScheme, secrets);
  if (text.ends_with(suffix)) return open_disk(text, kDiskStoreScheme, secrets);
  if (text == "prolly") {
    print_notice(secrets, "[korvane] Prolly storage not yet implemented, using in-memory.\n");
    return in_memory();
  }
  if (text.starts_with("sqlite:")) {
    print_notice(secrets, "[korvane] SQLite storage not yet implemented, using in-memory. URI: " +
                 notice_safe(text, UrlsIn::Address) + "\n");
    return in_memory();
  }
  if (text.starts_with("postgres://") || text.starts_with("postgresql://")) {
    print_notice(secrets, "[korvane] Postgres storage not yet implemented, using in-memory. URI: " +
                 notice_safe(text, UrlsIn::Address) + "\n");
    return in_memory();
  }
  // Near misses land here too: "Memory" or "prolly2" is opened as a disk path.
  return open_disk(text, "storage", secrets);
}

}  // namespace qel
