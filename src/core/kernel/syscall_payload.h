#pragma once
// The arguments of a kernel operation: one payload record of an open set.
// Each operation's handler asks for its own record type with `get_if`; any
// other record (or none) means the request carried a foreign payload.
// New operations add their own payload structs without touching this file.
//
//   SyscallPayload p = payload::MemRead{cid};
//   if (auto* read = p.get_if<payload::MemRead>()) ...
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/kernel/spare_block.h"

namespace qel {

namespace payload {
// What callers send to operations that read no payload.
struct Empty {};
}  // namespace payload

class SyscallPayload {
 public:
  SyscallPayload() = default;  // holds payload::Empty

  template <class P>
    requires(!std::is_same_v<std::remove_cvref_t<P>, SyscallPayload>)
  SyscallPayload(P&& record)  // NOLINT: implicit by design
      : holder_(std::make_unique<Holder<std::remove_cvref_t<P>>>(
            std::forward<P>(record))) {}

  // A payload holding the record that `make()` returns, built in place in
  // its holder: a large record (a memory packet) is never moved.
  template <class Make>
  static SyscallPayload made_by(Make&& make) {
    using P = std::invoke_result_t<Make&>;
    static_assert(std::is_same_v<P, std::remove_cvref_t<P>>, "make() returns a record by value");
    SyscallPayload payload;
    payload.holder_ = std::make_unique<Holder<P>>(BuiltBy{}, make);
    return payload;
  }

  SyscallPayload(const SyscallPayload& other)
      : holder_(other.holder_ ? other.holder_->clone() : nullptr) {}
  SyscallPayload& operator=(const SyscallPayload& other) {
    if (this != &other) holder_ = other.holder_ ? other.holder_->clone() : nullptr;
    return *this;
  }
  SyscallPayload(SyscallPayload&&) noexcept = default;
  SyscallPayload& operator=(SyscallPayload&&) noexcept = default;

  // The record when it is of type P, else null.
  template <class P>
  P* get_if() {
    if constexpr (std::is_same_v<P, payload::Empty>) {
      static payload::Empty empty;  // stateless
      return holder_ == nullptr || holder_->tag() == tag_of<P>() ? &empty
                                                                 : nullptr;
    } else {
      if (holder_ == nullptr || holder_->tag() != tag_of<P>()) return nullptr;
      return &static_cast<Holder<P>*>(holder_.get())->value;
    }
  }
  template <class P>
  const P* get_if() const {
    return const_cast<SyscallPayload*>(this)->get_if<P>();
  }

  template <class P>
  bool holds() const {
    return get_if<P>() != nullptr;
  }

 private:
  using Tag = const void*;
  template <class P>
  static Tag tag_of() {
    static const char tag = 0;
    return &tag;
  }

  struct Base {
    virtual ~Base() = default;
    virtual Tag tag() const = 0;
    virtual std::unique_ptr<Base> clone() const = 0;
  };
  struct BuiltBy {};

  template <class P>
  struct Holder final : Base {
    explicit Holder(P&& v) : value(std::move(v)) {}
    template <class Make>
    Holder(BuiltBy, Make& make) : value(make()) {}
    explicit Holder(const P& v) : value(v) {}
    Tag tag() const override { return tag_of<P>(); }
    std::unique_ptr<Base> clone() const override {
      return std::make_unique<Holder>(value);
    }
    // Requests are built and consumed one at a time, so each thread reuses
    // the block of its last freed holder of a type. Holder is final: every
    // block is sizeof(Holder).
    static void* operator new(std::size_t size) { return SpareBlock<Holder>::take(size); }
    static void operator delete(void* p) noexcept { SpareBlock<Holder>::give(p); }
    P value;
  };

  std::unique_ptr<Base> holder_;
};

}  // namespace qel
