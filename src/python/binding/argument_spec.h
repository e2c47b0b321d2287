#pragma once
// The parameters of one method: every parameter may be passed by position or
// by keyword; the first `required` have no default; those named `secret` may
// hold a secret (a key, a token, a URL with a password, a document holding
// any of them), whose text no conversion error shows. Fixed at build time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace qel {

inline constexpr std::size_t kMaxParameters = 16;

struct ArgumentSpec {
  std::string_view class_name;
  std::string_view method_name;  // "__new__" for a constructor
  std::array<std::string_view, kMaxParameters> names{};
  std::size_t count = 0;
  std::size_t required = 0;
  std::uint32_t secret_mask = 0;  // bit i: parameter i may hold a secret

  consteval ArgumentSpec(std::string_view cls, std::string_view method,
                         std::initializer_list<std::string_view> params, std::size_t required_count,
                         std::initializer_list<std::string_view> secret_params = {})
      : class_name(cls), method_name(method), required(required_count) {
    if (params.size() > kMaxParameters || required_count > params.size())
      throw "ArgumentSpec: too many parameters or required count out of range";
    for (std::string_view p : params) names[count++] = p;
    for (std::string_view s : secret_params) {
      std::size_t i = 0;
      while (i < count && names[i] != s) ++i;
      if (i == count) throw "ArgumentSpec: a secret that names no parameter";
      secret_mask |= std::uint32_t{1} << i;
    }
  }

  bool secret(std::size_t index) const noexcept { return ((secret_mask >> index) & 1U) != 0; }
};

}  // namespace qel
