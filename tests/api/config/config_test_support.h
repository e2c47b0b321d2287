#pragma once
// Helpers shared by the configuration tests.
#include <string>
#include <string_view>

#include "api/config/config_loader.h"

namespace qel::config_test {

// The Parse message of loading `yaml`, "<ok>" when it loads, or the display
// text of any other failure.
inline std::string parse_message(std::string_view yaml) {
  auto result = load_config_str(yaml);
  if (result) return "<ok>";
  if (result.error().kind() != ConfigErrorKind::Parse) return result.error().display();
  return result.error().detail();
}

}  // namespace qel::config_test
