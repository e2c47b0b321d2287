/*
 * Checks how a loaded korvane section becomes a KorvaneBuilder and, in one test, a whole runtime.
 * YAML text goes through load_config_str, the resulting section goes through
 * korvane_builder_from_config, and the tests compare the chosen LLM settings or the error text.
 * The fixture first plants known LLM values in the process environment, so settings taken from
 * there can be told apart from settings written in the section.
 */
#include "api/config/construction/korvane_from_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "api/config/config_loader.h"

namespace qel {
namespace {

// Sets the four KORVANE_LLM_ variables for one test and restores them after.
class LlmEnvironment : public testing::Test {
 protected:
  static constexpr const char* kNames[] = {"KORVANE_LLM_PROVIDER", "KORVANE_LLM_MODEL",
                                           "KORVANE_LLM_API_KEY", "KORVANE_LLM_ENDPOINT"};
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Copied into a string because the pointer from getenv may not survive the unsetenv and
      // setenv calls below. nullopt records a variable that was not set, which differs from one
      // set to empty.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      // Clears the endpoint too, which is not set again below, so kFromEnv can expect no endpoint
      // whatever the machine's own environment holds.
      unsetenv(name);
    }
    setenv("KORVANE_LLM_PROVIDER", "envprov", 1);
    setenv("KORVANE_LLM_MODEL", "envmodel", 1);
    setenv("KORVANE_LLM_API_KEY", "envkey", 1);
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }

  // A failed load is recorded as a test failure and an empty section is returned, so the caller
  // still has a value to go on with.
  static GlobalConfig section(std::string_view yaml) {
    auto loaded = load_config_str(yaml);
    EXPECT_TRUE(loaded) << loaded.error().display();
    return loaded ? loaded.value().korvane : GlobalConfig{};
  }

  std::vector<std::optional<std::string>> saved_;
};

struct SelectionRow {
  const char* name;
  const char* yaml;
  LlmSettings expected;
};

class LlmSelection : public LlmEnvironment, public testing::WithParamInterface<SelectionRow> {};

TEST_P(LlmSelection, ChoosesOneLlmStep) {
  const ConfigResult<KorvaneBuilder> builder = korvane_builder_from_config(section(GetParam().yaml));
  ASSERT_TRUE(builder) << builder.error().display();
  ASSERT_TRUE(builder.value().llm_settings());
  EXPECT_EQ(*builder.value().llm_settings(), GetParam().expected);
}

const LlmSettings kFromEnv{"envprov", "envmodel", "envkey", std::nullopt};

// With an endpoint the provider becomes custom, even where the section writes another one, and an
// absent model becomes gpt-4o. An empty api_key still counts as given, while a null model and a
// storage entry do not count as LLM keys, so that row takes its settings from the environment.
INSTANTIATE_TEST_SUITE_P(
    Rows, LlmSelection,
    testing::Values(
        SelectionRow{"provider_and_key", "korvane: {provider: anthropic, model: m, api_key: k}",
                     {"anthropic", "m", "k", std::nullopt}},
        SelectionRow{"model_defaults", "korvane: {provider: openai, api_key: k}",
                     {"openai", "gpt-4o", "k", std::nullopt}},
        SelectionRow{"key_and_endpoint_are_custom",
                     "korvane: {provider: ignored, api_key: k, endpoint: 'http://h/v1'}",
                     {"custom", "gpt-4o", "k", "http://h/v1"}},
        SelectionRow{"empty_key_is_a_key", "korvane: {api_key: '', endpoint: 'http://h/v1'}",
                     {"custom", "gpt-4o", "", "http://h/v1"}},
        SelectionRow{"no_llm_key_uses_env", "korvane: {storage: memory, model: ~}", kFromEnv},
        SelectionRow{"no_section_uses_env", "rag: {}", kFromEnv}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalRow {
  const char* name;
  const char* yaml;
  std::string message;
};

class LlmRefusal : public LlmEnvironment, public testing::WithParamInterface<RefusalRow> {};

// A section whose LLM keys cannot be used as written gives no builder and an
// error naming what is missing, never the environment's settings.
TEST_P(LlmRefusal, NamesTheMissingKey) {
  const ConfigResult<KorvaneBuilder> builder = korvane_builder_from_config(section(GetParam().yaml));
  // The fixture's environment holds usable settings, so a silent fallback to it would produce a
  // builder and fail here.
  ASSERT_FALSE(builder);
  EXPECT_EQ(builder.error().kind(), ConfigErrorKind::Incomplete);
  EXPECT_EQ(builder.error().display(), GetParam().message);
}

const std::string kNeeds = "Failed to load config: korvane.";
const std::string kKeyFix =
    "\n  Fix: write api_key: \"${KORVANE_LLM_API_KEY}\" to take the key from the environment "
    "(api_key: \"\" for a server that needs none)";
const std::string kWhereFix = "provider: <name> or endpoint: <url> to say where the key goes";

// A null api_key is refused like an absent one, unlike the empty string accepted in the selection
// table. The model_alone row lacks both the key and its destination, so its message carries both
// fixes, joined by a comma.
INSTANTIATE_TEST_SUITE_P(
    Rows, LlmRefusal,
    testing::Values(
        // The subject is the endpoint, else the provider, else the model,
        // whatever order the section writes them in.
        RefusalRow{"endpoint_first", "korvane: {model: m, provider: p, endpoint: e}",
                   kNeeds + "endpoint needs korvane.api_key" + kKeyFix},
        RefusalRow{"null_key_is_no_key", "korvane: {model: m, provider: p, api_key: ~}",
                   kNeeds + "provider needs korvane.api_key" + kKeyFix},
        RefusalRow{"model_alone", "korvane: {model: m}",
                   kNeeds + "model needs korvane.api_key and korvane.provider or korvane.endpoint" +
                       kKeyFix + ", and " + kWhereFix},
        RefusalRow{"key_without_target", "korvane: {api_key: k, model: m}",
                   kNeeds + "api_key needs korvane.provider or korvane.endpoint\n  Fix: write " +
                       kWhereFix}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LlmEnvironment, StorageAndComplianceOnlyWhenGiven) {
  // Kept by value, since the temporary result that holds the builder ends with this statement.
  const KorvaneBuilder plain =
      korvane_builder_from_config(section("korvane: {comply: []}")).value();
  EXPECT_FALSE(plain.storage_setting());
  EXPECT_TRUE(plain.compliance().empty());

  const KorvaneBuilder full =
      korvane_builder_from_config(section("korvane: {storage: memory, comply: [soc2, hipaa]}"))
          .value();
  EXPECT_EQ(full.storage_setting(), "memory");
  EXPECT_THAT(full.compliance(), testing::ElementsAre("soc2", "hipaa"));
}

TEST_F(LlmEnvironment, KeptOnlyKeysDoNotReachTheRuntime) {
  auto loaded = load_config_str(
      "korvane: {provider: openai, api_key: k, max_tokens: 100, temperature: 0.1,"
      " system_prompt: hi, comply: [gdpr]}\nagents: {a: {instructions: x}}");
  ASSERT_TRUE(loaded);
  const ConfigResult<KorvaneRuntime> runtime = korvane_from_config(loaded.value());
  ASSERT_TRUE(runtime);
  const auto config = runtime.value().llm_config();
  ASSERT_TRUE(config);
  // The document asks for 100, yet the runtime still has 4096; the compliance list from the same
  // section does arrive.
  EXPECT_EQ(config->max_tokens, 4096u);
  EXPECT_THAT(runtime.value().compliance, testing::ElementsAre("gdpr"));
}

}  // namespace
}  // namespace qel
