#include "api/builder/korvane_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/store/in_memory_kernel_store.h"
#include "engine/llm/scoped_environment.h"
#include "engine/store/disk_kernel_store.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kAllLlmVariables = {
    "KORVANE_LLM_PROVIDER", "KORVANE_LLM_MODEL",   "KORVANE_LLM_API_KEY", "KORVANE_LLM_ENDPOINT",
    "OPENAI_API_KEY",       "ANTHROPIC_API_KEY",   "DEEPSEEK_API_KEY",    "GOOGLE_API_KEY",
    "GROQ_API_KEY",         "MISTRAL_API_KEY",     "TOGETHER_API_KEY",    "FIREWORKS_API_KEY",
    "COHERE_API_KEY",       "PERPLEXITY_API_KEY",  "XAI_API_KEY",         "OLLAMA_HOST"};

// A fresh directory that is also the working directory for the test.
class TempWorkingDirectory {
 public:
  TempWorkingDirectory() : previous_(fs::current_path()) { fs::current_path(folder_.path()); }
  TempWorkingDirectory(const TempWorkingDirectory&) = delete;
  TempWorkingDirectory& operator=(const TempWorkingDirectory&) = delete;
  ~TempWorkingDirectory() { fs::current_path(previous_); }
  const fs::path& path() const { return folder_.path(); }

 private:
  testing::TempDir folder_{"qel-builder-"};
  fs::path previous_;
};

struct Built {
  KorvaneRuntime runtime;
  std::string notices;
};

Built build_with_storage(const std::optional<std::string>& setting) {
  KorvaneBuilder builder;
  builder.llm("p", "m", "k");
  if (setting) builder.storage(*setting);
  ::testing::internal::CaptureStderr();
  KorvaneRuntime runtime = std::move(builder).build();
  return Built{std::move(runtime), ::testing::internal::GetCapturedStderr()};
}

bool in_memory(const KorvaneRuntime& runtime) {
  return dynamic_cast<InMemoryKernelStore*>(runtime.store.get()) != nullptr;
}
bool on_disk(const KorvaneRuntime& runtime) {
  return dynamic_cast<DiskKernelStore*>(runtime.store.get()) != nullptr;
}

std::string open_error(const std::string& path) {
  StoreResult<DiskKernelStore> opened = DiskKernelStore::open(path);
  EXPECT_FALSE(opened.ok()) << path;
  return opened.ok() ? std::string() : opened.error().to_string();
}

TEST(StorageChoiceTest, InMemoryAndNotImplementedSettings) {
  struct Case {
    std::optional<std::string> setting;
    std::string notice;
  };
  TempWorkingDirectory dir;
  for (const Case& c : {
           Case{std::nullopt, ""},
           Case{"", ""},
           Case{"memory", ""},
           Case{"prolly", "[korvane] Prolly storage not yet implemented, using in-memory.\n"},
           Case{"sqlite:", "[korvane] SQLite storage not yet implemented, using in-memory. URI: sqlite:\n"},
           Case{"sqlite:///var/db.sqlite",
                "[korvane] SQLite storage not yet implemented, using in-memory. URI: sqlite:///var/db.sqlite\n"},
           Case{"postgres://db.example/app",
                "[korvane] Postgres storage not yet implemented, using in-memory. URI: postgres://db.example/app\n"},
           Case{"postgresql://admin:hunter2@db.example:5432/app?ssl=1",
                "[korvane] Postgres storage not yet implemented, using in-memory. URI: "
                "postgresql://****@db.example:5432/app?ssl=1\n"},
           Case{"postgres://admin@db.example/app",
                "[korvane] Postgres storage not yet implemented, using in-memory. URI: postgres://****@db.example/app\n"},
           Case{"postgres://u:p@ss@h/db",
                "[korvane] Postgres storage not yet implemented, using in-memory. URI: postgres://****@h/db\n"},
           Case{"postgres://u:pw/SECRET@h/db",
                "[korvane] Postgres storage not yet implemented, using in-memory. URI: postgres://****@h/db\n"},
           Case{"sqlite:a\nb\x01\tc\x7f",
                "[korvane] SQLite storage not yet implemented, using in-memory. URI: sqlite:a\\nb\\x{01}\\tc\\x{7f}\n"},
       }) {
    Built built = build_with_storage(c.setting);
    EXPECT_EQ(built.notices, c.notice) << c.setting.value_or("<absent>");
    EXPECT_TRUE(in_memory(built.runtime)) << c.setting.value_or("<absent>");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(StorageChoiceTest, SettingsThatOpenADiskStore) {
  struct Case {
    std::string setting;
    std::string file;  // created in the working directory
  };
  for (const Case& c : {
           Case{"Memory", "Memory"},
           Case{"prolly2", "prolly2"},
           Case{"sqlite", "sqlite"},
           Case{"qeldb:kernel.db", "kernel.db"},
           Case{"state.qeldb", "state.qeldb"},
           // Prefix and suffix together: the prefix wins.
           Case{"qeldb:both.qeldb", "both.qeldb"},
       }) {
    TempWorkingDirectory dir;
    Built built = build_with_storage(c.setting);
    EXPECT_EQ(built.notices, "") << c.setting;
    EXPECT_TRUE(on_disk(built.runtime)) << c.setting;
    EXPECT_TRUE(fs::exists(dir.path() / c.file)) << c.setting;
  }
}

TEST(StorageChoiceTest, FailedOpensFallBackToMemoryWithANotice) {
  TempWorkingDirectory dir;
  const std::string missing = (dir.path() / "no-such-dir" / "kernel").string();
  struct Case {
    std::string setting;
    std::string notice;
  };
  for (const Case& c : {
           Case{"qeldb:", "[korvane] Failed to open qeldb at '': " + open_error("") +
                              ". Falling back to in-memory.\n"},
           Case{"qeldb:" + missing, "[korvane] Failed to open qeldb at '" + missing + "': " +
                                        open_error(missing) + ". Falling back to in-memory.\n"},
           Case{missing + ".qeldb", "[korvane] Failed to open qeldb at '" + missing + ".qeldb': " +
                                        open_error(missing + ".qeldb") +
                                        ". Falling back to in-memory.\n"},
           Case{missing, "[korvane] Failed to open storage at '" + missing + "': " +
                             open_error(missing) + ". Falling back to in-memory.\n"},
       }) {
    Built built = build_with_storage(c.setting);
    EXPECT_EQ(built.notices, c.notice) << c.setting;
    EXPECT_TRUE(in_memory(built.runtime)) << c.setting;
  }
}

TEST(StorageChoiceTest, FailureNoticesMaskPasswordsAndStayOnOneLine) {
  TempWorkingDirectory dir;
  Built built = build_with_storage("mysql://root:s3cret@db/no\nsuch");
  EXPECT_TRUE(built.notices.starts_with(
      "[korvane] Failed to open storage at 'mysql://****@db/no\\nsuch': "))
      << built.notices;
  EXPECT_EQ(built.notices.find("s3cret"), std::string::npos) << built.notices;
  EXPECT_EQ(built.notices.find("root"), std::string::npos) << built.notices;
  EXPECT_EQ(built.notices.find('\n'), built.notices.size() - 1) << built.notices;
  EXPECT_TRUE(built.notices.ends_with(". Falling back to in-memory.\n"));
}

// The error a failed open gives quotes the path again: there it is masked
// as the notice masks the path, its secret query values included.
TEST(StorageChoiceTest, FailureNoticesMaskTheQuotedPathAsThePath) {
  TempWorkingDirectory dir;
  const std::string secret = "sk-" + std::to_string(::getpid());
  const std::string missing = (dir.path() / "no-such-dir" / "db").string();
  struct Case {
    std::string setting, shown;
  };
  for (const Case& c : {
           Case{missing + "?key=" + secret + "&password=pw-" + secret + "&a=1",
                missing + "?key=****&password=****&a=1"},
           Case{"qeldb:" + missing + "?X-Api-Key=" + secret + "&AccessToken=t" + secret,
                missing + "?X-Api-Key=****&AccessToken=****"},
           Case{"qeldb:" + missing + "?client_secret=" + secret + "#x.qeldb",
                missing + "?client_secret=****#x.qeldb"},
       }) {
    Built built = build_with_storage(c.setting);
    const std::string path =
        c.setting.starts_with("qeldb:") ? c.setting.substr(6) : c.setting;
    std::string detail = open_error(path);
    detail.replace(detail.find(path), path.size(), c.shown);
    const std::string store = c.setting.starts_with("qeldb:") ? "qeldb" : "storage";
    EXPECT_EQ(built.notices, "[korvane] Failed to open " + store + " at '" + c.shown + "': " +
                                 detail + ". Falling back to in-memory.\n");
    EXPECT_EQ(built.notices.find(secret), std::string::npos) << built.notices;
  }
}

TEST(KorvaneBuilderTest, LlmFromEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> set;
    LlmSettings expected;
  };
  const std::vector<Case> cases = {
      {"defaults", {}, {"openai", "gpt-4o", "", std::nullopt}},
      {"all set",
       {{"KORVANE_LLM_PROVIDER", "anthropic"}, {"KORVANE_LLM_MODEL", "claude"},
        {"KORVANE_LLM_API_KEY", "sk"}, {"KORVANE_LLM_ENDPOINT", "https://e/v1/"}},
       {"anthropic", "claude", "sk", "https://e/v1/"}},
      {"empty texts stay empty",
       {{"KORVANE_LLM_PROVIDER", ""}, {"KORVANE_LLM_ENDPOINT", ""}},
       {"", "gpt-4o", "", ""}},
      {"provider keys are not read", {{"ANTHROPIC_API_KEY", "sk-a"}},
       {"openai", "gpt-4o", "", std::nullopt}},
  };
  for (const Case& c : cases) {
    testing::ScopedEnvironment env(kAllLlmVariables);
    for (const auto& [name, value] : c.set) env.set(name, value);
    KorvaneBuilder builder;
    builder.llm_from_env();
    EXPECT_EQ(builder.llm_settings(), c.expected) << c.name;
    EXPECT_EQ(std::move(builder).build().llm, c.expected) << c.name;
  }
}

// A variable that is set but not valid UTF-8 is never taken for unset: the
// step fails naming it (the first of the four in order), never showing its
// value, and the build then has no LLM settings, none detected either.
TEST(KorvaneBuilderTest, LlmFromEnvironmentRefusesValuesThatAreNotUtf8) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> set;
    std::string named;
  };
  const std::string secret = "sk-" + std::to_string(::getpid()) + "-private\xff";
  const std::vector<Case> cases = {
      {{{"KORVANE_LLM_PROVIDER", "openai\xff"}}, "KORVANE_LLM_PROVIDER"},
      {{{"KORVANE_LLM_MODEL", "m\xc3"}}, "KORVANE_LLM_MODEL"},
      {{{"KORVANE_LLM_API_KEY", secret}}, "KORVANE_LLM_API_KEY"},
      {{{"KORVANE_LLM_ENDPOINT", "http://127.0.0.1:9/v1\xff"}, {"KORVANE_LLM_API_KEY", "sk-gw"}},
       "KORVANE_LLM_ENDPOINT"},
      {{{"KORVANE_LLM_MODEL", "\xff"}, {"KORVANE_LLM_API_KEY", secret}}, "KORVANE_LLM_MODEL"},
  };
  for (const Case& c : cases) {
    testing::ScopedEnvironment env(kAllLlmVariables);
    env.set("OPENAI_API_KEY", "sk-detected");
    for (const auto& [name, value] : c.set) env.set(name, value);
    KorvaneBuilder builder;
    builder.llm("p", "m", "k").llm_from_env();
    EXPECT_EQ(builder.llm_failure(),
              c.named + " is set but not valid UTF-8.\n  Fix: export " + c.named +
                  "=<your-value> as UTF-8 text, or unset it")
        << c.named;
    EXPECT_EQ(builder.llm_settings(), std::nullopt) << c.named;
    EXPECT_EQ(KorvaneBuilder(builder).build().llm, std::nullopt) << c.named;
    // A later LLM step wins, as for every field.
    builder.llm("p", "m", "k");
    EXPECT_EQ(builder.llm_failure(), std::nullopt) << c.named;
  }
}

TEST(KorvaneBuilderTest, BuildDetectsSettingsOnlyWhenNoneWereGiven) {
  struct Case {
    const char* name;
    bool given;
    std::vector<std::pair<std::string, std::string>> set;
    std::optional<LlmSettings> expected;
  };
  const std::vector<Case> cases = {
      {"nothing anywhere", false, {}, std::nullopt},
      {"detected", false, {{"GROQ_API_KEY", "g"}},
       LlmSettings{"groq", "llama-3.3-70b-versatile", "g", "https://api.groq.com/openai/v1"}},
      {"ollama", false, {{"OLLAMA_HOST", "h:1"}}, LlmSettings{"ollama", "llama3.3", "", "h:1"}},
      {"given settings win", true, {{"OPENAI_API_KEY", "o"}}, LlmSettings{"p", "m", "k", std::nullopt}},
  };
  for (const Case& c : cases) {
    testing::ScopedEnvironment env(kAllLlmVariables);
    for (const auto& [name, value] : c.set) env.set(name, value);
    KorvaneBuilder builder;
    if (c.given) builder.llm("p", "m", "k");
    KorvaneRuntime runtime = std::move(builder).build();
    EXPECT_EQ(runtime.llm, c.expected) << c.name;
    EXPECT_EQ(runtime.llm_config().has_value(), c.expected.has_value()) << c.name;
  }
}

TEST(KorvaneBuilderTest, StepsReplaceAndTheLastOneWins) {
  testing::ScopedEnvironment env(kAllLlmVariables);
  KorvaneBuilder builder;
  builder.llm("p", "m", "k").custom("https://e/v1//", "cm", "tok").comply({"a", "b"}).comply({"hipaa"});
  builder.storage("prolly").storage("memory");
  EXPECT_EQ(builder.llm_settings(), (LlmSettings{"custom", "cm", "tok", "https://e/v1//"}));
  EXPECT_EQ(builder.storage_setting(), "memory");
  ::testing::internal::CaptureStderr();
  KorvaneRuntime runtime = std::move(builder).build();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(runtime.compliance, (std::vector<std::string>{"hipaa"}));

  std::optional<LlmConfig> config = runtime.llm_config();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->provider, "custom");
  EXPECT_EQ(config->model, "cm");
  EXPECT_EQ(config->api_key, "tok");
  EXPECT_EQ(config->base_url, "https://e/v1");
  EXPECT_EQ(config->max_tokens, 4096U);

  KorvaneRuntime copy = runtime;
  EXPECT_EQ(copy.store, runtime.store);
  EXPECT_FALSE(runtime.llm_config()->system_prompt.has_value());
}

TEST(KorvaneBuilderTest, LlmWithoutEndpointHasNoBaseUrl) {
  KorvaneBuilder builder;
  builder.llm("openai", "gpt-4o", "k");
  ::testing::internal::CaptureStderr();
  KorvaneRuntime runtime = std::move(builder).build();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(runtime.llm_config()->base_url.has_value());
}

}  // namespace
}  // namespace qel
