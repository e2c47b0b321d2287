/*
 * Turns a judgment report into a Python dict, with its two per-dimension arrays as nested dicts.
 * Values are converted as the items are collected, and the results are handed on unchecked, so a
 * failed conversion is left for make_dict to deal with.
 */
#include "python/korvane_methods/judgment_dict.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "python/binding/to_python.h"

namespace qel {
namespace {

// The dimension names are literals, so their data are terminated texts.
template <class T, class Convert>
Fallible<PyRef> per_dimension(const std::array<T, kJudgmentDimensions>& values, Convert convert) {
  std::vector<DictItem> items;
  items.reserve(kJudgmentDimensions);
  // Name and value are paired by index alone, so the name table and the report's arrays must keep
  // the same order.
  for (std::size_t i = 0; i < kJudgmentDimensions; ++i)
    items.push_back({kJudgmentDimensionNames[i].data(), convert(values[i])});
  return make_dict(std::move(items));
}

}  // namespace

Fallible<PyRef> judgment_to_dict(const JudgmentReport& report, std::vector<DictItem> extra) {
  std::vector<DictItem> items;
  // Seven is the number of the report's own items pushed below; two extra items make room for
  // nine.
  items.reserve(7 + extra.size());
  items.push_back({"score", to_python(static_cast<uint64_t>(report.score))});
  items.push_back({"grade", to_python(std::string_view(report.grade))});
  items.push_back({"explanation", to_python(std::string_view(report.explanation))});
  items.push_back({"operations_analyzed", to_python(report.operations_analyzed)});
  items.push_back({"warnings", to_python(report.warnings)});
  items.push_back({"dimensions", per_dimension(report.dimensions,
                                               [](double value) { return to_python(value); })});
  items.push_back({"weighted", per_dimension(report.weighted, [](uint32_t points) {
                     return to_python(static_cast<uint64_t>(points));
                   })});
  for (DictItem& item : extra) items.push_back(std::move(item));
  return make_dict(std::move(items));
}

}  // namespace qel
