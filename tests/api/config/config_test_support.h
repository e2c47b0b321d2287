#pragma once
// Helpers shared by the configuration tests.
#include <gtest/gtest.h>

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

// A document that sets the section's four LLM keys, and the check that a load
// read it whole.
inline constexpr const char* kLlmSettings =
    "korvane:\n  provider: openai\n  model: m\n  api_key: k\n  endpoint: http://127.0.0.1:9/v1\n";

inline void expect_llm_settings(const ConfigResult<KorvaneConfig>& result) {
  ASSERT_TRUE(result) << result.error().display();
  const GlobalConfig& korvane = result.value().korvane;
  EXPECT_EQ(korvane.provider, "openai");
  EXPECT_EQ(korvane.model, "m");
  EXPECT_EQ(korvane.api_key, "k");
  EXPECT_EQ(korvane.endpoint, "http://127.0.0.1:9/v1");
}

}  // namespace qel::config_test
