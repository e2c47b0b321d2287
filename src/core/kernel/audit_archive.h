#pragma once
// The audit entries moved out of the live log, oldest first. The archive
// grows without bound, so each entry is kept packed: its texts in one
// allocation, its hashes as 32 raw bytes each, and a before-hash equal to
// the previous entry's after-hash not kept at all. Reading an entry builds
// the KernelAuditEntry again, field for field. An entry using fields the
// kernel never fills in is kept whole instead.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/records/control/kernel_audit_entry.h"

namespace qel {

class AuditArchive {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = KernelAuditEntry;
    using difference_type = std::ptrdiff_t;
    using reference = KernelAuditEntry;
    using pointer = void;

    iterator() = default;
    iterator(const AuditArchive* archive, std::size_t at) : archive_(archive), at_(at) {}
    KernelAuditEntry operator*() const { return (*archive_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    const AuditArchive* archive_ = nullptr;
    std::size_t at_ = 0;
  };

  AuditArchive() = default;
  AuditArchive(AuditArchive&&) noexcept = default;
  AuditArchive& operator=(AuditArchive&&) noexcept = default;

  std::size_t size() const { return packed_.size(); }
  bool empty() const { return packed_.empty(); }

  void push_back(const KernelAuditEntry& entry);

  // The entry at `index` (below size()), built from its packed form.
  KernelAuditEntry operator[](std::size_t index) const;
  KernelAuditEntry front() const { return (*this)[0]; }
  KernelAuditEntry back() const { return (*this)[size() - 1]; }

  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  struct Packed {
    std::unique_ptr<uint8_t[]> bytes;  // null for an entry kept whole
    int64_t timestamp = 0;
    uint64_t duration_us = 0;
    KernelOperation operation{};
    AuditOutcome outcome{};
    uint16_t flags = 0;
  };

  // The after-hash text of the packed entry at `index`, if it has one.
  std::optional<std::string> after_hash_of(std::size_t index) const;

  std::deque<Packed> packed_;
  std::map<std::size_t, KernelAuditEntry> whole_;  // by position
  std::optional<std::string> last_after_hash_;      // of the newest entry
};

}  // namespace qel
