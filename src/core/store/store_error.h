#pragma once
// The one error type of the kernel stores: a message naming what failed.
#include <string>
#include <string_view>
#include <utility>

namespace qel {

class StoreError {
 public:
  explicit StoreError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }

  // Display text: "StoreError: " followed by the message.
  std::string to_string() const;

  bool operator==(const StoreError&) const = default;

 private:
  std::string message_;
};

}  // namespace qel
