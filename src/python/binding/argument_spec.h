#pragma once
// The parameters of one method: every parameter may be passed by position or
// by keyword; the first `required` have no default. Fixed at build time.
#include <array>
#include <cstddef>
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

  consteval ArgumentSpec(std::string_view cls, std::string_view method,
                         std::initializer_list<std::string_view> params, std::size_t required_count)
      : class_name(cls), method_name(method), required(required_count) {
    if (params.size() > kMaxParameters || required_count > params.size())
      throw "ArgumentSpec: too many parameters or required count out of range";
    for (std::string_view p : params) names[count++] = p;
  }
};

}  // namespace qel
