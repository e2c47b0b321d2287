#include "engine/llm/llm_config.h"

#include <gtest/gtest.h>

#include "engine/llm/llm_error.h"
#include "engine/llm/provider_endpoints.h"
#include "engine/llm/known_secrets.h"

namespace qel {
namespace {

TEST(LlmConfigTest, NewHasDefaults) {
  LlmConfig config("openai", "gpt-4o", "sk-test");
  EXPECT_EQ(config.provider, "openai");
  EXPECT_EQ(config.model, "gpt-4o");
  EXPECT_EQ(config.api_key, "sk-test");
  EXPECT_FALSE(config.base_url.has_value());
  EXPECT_FALSE(config.system_prompt.has_value());
  EXPECT_EQ(config.max_tokens, 4096U);
  EXPECT_EQ(config.temperature, 0.7F);
}

TEST(LlmConfigTest, WithBaseUrlDropsOnlyTrailingSlashes) {
  struct Case {
    const char* given;
    const char* stored;
  };
  for (const Case& c : {Case{"https://h/v1///", "https://h/v1"}, Case{"https://h/v1/", "https://h/v1"},
                        Case{"/", ""}, Case{"///", ""}, Case{"https://h/v1\\", "https://h/v1\\"},
                        Case{"https://h/v1/ ", "https://h/v1/ "}, Case{"", ""}}) {
    LlmConfig config = LlmConfig("x", "m", "k").with_base_url(c.given);
    ASSERT_TRUE(config.base_url.has_value()) << c.given;
    EXPECT_EQ(*config.base_url, c.stored) << c.given;
  }
}

TEST(LlmConfigTest, BaseUrlWinsOverEveryProvider) {
  for (const char* provider : {"anthropic", "gemini", "custom", "nobody"}) {
    EXPECT_EQ(default_base_url(LlmConfig(provider, "m", "k").with_base_url("https://x/y/")),
              "https://x/y");
    EXPECT_EQ(default_base_url(LlmConfig(provider, "m", "k").with_base_url("/")), "");
  }
}

TEST(LlmConfigTest, DefaultBaseUrlByProvider) {
  struct Case {
    const char* provider;
    const char* base;
  };
  for (const Case& c : {
           Case{"openai", "https://api.openai.com/v1"},
           Case{"anthropic", "https://api.anthropic.com/v1"},
           Case{"gemini", "https://generativelanguage.googleapis.com/v1beta"},
           Case{"groq", "https://api.groq.com/openai/v1"},
           Case{"cohere", "https://api.cohere.com/v2"},
           Case{"fireworks", "https://api.fireworks.ai/inference/v1"},
           Case{"perplexity", "https://api.perplexity.ai"},
           Case{"openrouter", "https://openrouter.ai/api/v1"},
           Case{"ollama", "http://localhost:11434/v1"},
           Case{"lmstudio", "http://localhost:1234/v1"},
           Case{"vllm", "http://localhost:8000/v1"},
           // Whole-name, case-sensitive matching; anything else is "openai".
           Case{"Gemini", "https://api.openai.com/v1"},
           Case{"OPENAI", "https://api.openai.com/v1"},
           Case{"google", "https://api.openai.com/v1"},
           Case{"groq ", "https://api.openai.com/v1"},
           Case{"", "https://api.openai.com/v1"},
       }) {
    EXPECT_EQ(default_base_url(LlmConfig(c.provider, "m", "k")), c.base) << c.provider;
  }
  for (const ProviderEndpoint& row : kProviderEndpoints) EXPECT_FALSE(row.base_url.ends_with("/"));
}

// Without a base URL only a name of the table names a host: a run of any
// other name is refused, the text naming it and listing the table.
TEST(LlmConfigTest, UnknownProviderWithoutBaseUrlIsRefused) {
  for (const ProviderEndpoint& row : kProviderEndpoints)
    EXPECT_EQ(unknown_provider_refusal(LlmConfig(row.provider, "m", "k")), std::nullopt)
        << row.provider;
  const std::string known =
      "openai, anthropic, gemini, deepseek, groq, together, mistral, cohere, fireworks, "
      "perplexity, openrouter, ollama, lmstudio, vllm";
  for (const char* provider : {"Gemini", "OPENAI", "groq ", "custom", "xai", ""}) {
    EXPECT_EQ(unknown_provider_refusal(LlmConfig(provider, "m", "k")),
              "unknown provider '" + std::string(provider) +
                  "' and no endpoint: nothing was sent; name a known provider (" + known +
                  ") or give an endpoint");
    EXPECT_EQ(unknown_provider_refusal(LlmConfig(provider, "m", "k").with_base_url("http://h")),
              std::nullopt);
  }
  // The key, given as the provider too, is masked.
  const std::string key = "sk-0123456789abcdef";
  const std::optional<std::string> refused = unknown_provider_refusal(LlmConfig(key, "m", key));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->find(key), std::string::npos) << *refused;
}

TEST(LlmConfigTest, SystemPromptKeepsTheLastTextEvenEmpty) {
  LlmConfig config = LlmConfig("openai", "m", "k").with_system_prompt("first").with_system_prompt("second");
  EXPECT_EQ(config.system_prompt, "second");
  EXPECT_EQ(config.with_system_prompt("").system_prompt, "");
}

TEST(LlmErrorTest, DisplayShowsProviderAndMessageButNoStatus) {
  EXPECT_EQ(LlmError("timed out", "anthropic").to_string(), "LLM[anthropic]: timed out");
  EXPECT_EQ(LlmError("bad", "openai", 401).to_string(), LlmError("bad", "openai").to_string());
}

TEST(LlmErrorTest, ForCallKeepsTheKeyOutOfTheMessage) {
  const LlmConfig config("gemini", "m", "AIzaSECRET-123");
  struct Case {
    const char* message;
    const char* shown;
  };
  for (const Case& c : {
           Case{"error sending request for url (https://h/v1beta/models/m:generateContent?key=AIzaSECRET-123)",
                "error sending request for url (https://h/v1beta/models/m:generateContent?key=****)"},
           Case{"GET https://h/x?alt=sse&key=other-key-value&x=1 failed",
                "GET https://h/x?alt=sse&key=****&x=1 failed"},
           // A value ends with its word, at any white space.
           Case{"GET https://h/x?key=other-key-value\u00a0failed\u3000today",
                "GET https://h/x?key=****\u00a0failed\u3000today"},
           Case{"GET https://h/x?key=other-key-value\vfailed\ftoday",
                "GET https://h/x?key=****\vfailed\ftoday"},
           Case{"invalid key AIzaSECRET-123 rejected", "invalid key **** rejected"},
           Case{"no secret here", "no secret here"},
           Case{"monkey=banana stays", "monkey=banana stays"},
       }) {
    LlmError error = LlmError::for_call(c.message, config, 400);
    EXPECT_EQ(error.message, c.shown) << c.message;
    EXPECT_EQ(error.provider, "gemini");
    EXPECT_EQ(error.status, 400);
  }
}

TEST(LlmErrorTest, ForCallMasksTheUserInfoOfEveryUrl) {
  const LlmConfig config("openai", "m", "sk-0123456789");
  struct Case {
    const char* message;
    const char* shown;
  };
  for (const Case& c : {
           Case{"error sending request for url (http://user:pw@127.0.0.1:9/v1/chat/completions): "
                "Connection refused",
                "error sending request for url (http://****@127.0.0.1:9/v1/chat/completions): "
                "Connection refused"},
           Case{"proxy https://a:b@p:8080 and ftp://c@d/x?q#f failed",
                "proxy https://****@p:8080 and ftp://****@d/x?q#f failed"},
           Case{"at the end http://u:p@h", "at the end http://****@h"},
           // A word without "//" is no URL.
           Case{"a:b@c http://u:p)w@h/x", "a:b@c http://****@h/x"},
           // However the password is written.
           Case{"url (http://user:pw/SECRET@127.0.0.1:9/v1)", "url (http://****@127.0.0.1:9/v1)"},
           Case{"url (http://user:pw?SECRET@127.0.0.1:9/v1)", "url (http://****@127.0.0.1:9/v1)"},
           Case{"url (http://user:pw#SECRET@127.0.0.1:9/v1)", "url (http://****@127.0.0.1:9/v1)"},
           Case{"url (http://user:pw@SECRET@127.0.0.1:9/v1)", "url (http://****@127.0.0.1:9/v1)"},
           Case{"url (http://user:pw%40SECRET@127.0.0.1:9/v1)", "url (http://****@127.0.0.1:9/v1)"},
           // A free text's user-info stays inside its word.
           Case{"url (http://user:pw SECRET@127.0.0.1:9/v1)",
                "url (http://user:pw SECRET@127.0.0.1:9/v1)"},
           Case{"url (http://user:SECRET\xef\xbc\xa0" "127.0.0.1:9/v1)",
                "url (http://****\xef\xbc\xa0" "127.0.0.1:9/v1)"},
           Case{"url (user:SECRET@127.0.0.1:9/v1)", "url (user:SECRET@127.0.0.1:9/v1)"},
           Case{"url (//user:SECRET@127.0.0.1:9/v1)", "url (//****@127.0.0.1:9/v1)"},
           Case{"url (http://user:@127.0.0.1:9/v1)", "url (http://****@127.0.0.1:9/v1)"},
           Case{"url (http://SECRET@127.0.0.1:9/v1)", "url (http://****@127.0.0.1:9/v1)"},
           Case{"path http://h/a@b?c=d@e stays", "path http://h/a@b?c=d@e stays"},
           Case{"empty http://@h stays", "empty http://@h stays"},
           Case{"mail a@b.c about http://h", "mail a@b.c about http://h"},
           Case{"key and user http://u:pw@h/m?key=k1", "key and user http://****@h/m?key=****"},
       }) {
    EXPECT_EQ(LlmError::for_call(c.message, config).message, c.shown) << c.message;
  }
}

// The whole key is masked before the "key=" values, so a key that holds a
// character ending a query value leaves no tail.
TEST(LlmErrorTest, AKeyHoldingQueryDelimitersLeavesNoTail) {
  for (const char* key : {"AIza#SECRET-0123", "AIza&SECRET-0123", "AIza SECRET-0123"}) {
    const LlmConfig config("gemini", "m", key);
    const std::string message = std::string("GET https://h/m?alt=sse&key=") + key + "&x=1 failed";
    EXPECT_EQ(LlmError::for_call(message, config).message, "GET https://h/m?alt=sse&key=****&x=1 failed")
        << key;
  }
}

// An address shows a key's control bytes percent-encoded: that form is
// masked whole too, and in a "key=" value so is a key shorter than the
// verbatim threshold.
TEST(LlmErrorTest, AKeyIsMaskedWholeWhateverItHolds) {
  struct Case {
    std::string key;
    std::string in_message;  // how the message shows the key
  };
  for (const Case& c : {
           Case{"AIza\x01HEAD TAILSECRET123", "AIza%01HEAD TAILSECRET123"},
           Case{"AIza\x01HEAD TAILSECRET123", "AIza\x01HEAD TAILSECRET123"},
           Case{"a\x1b b", "a%1B b"},
           Case{"a b#c", "a b#c"},
           Case{std::string("AIza\0 TAIL-SECRET", 17), "AIza%00 TAIL-SECRET"},
           Case{std::string(4096, 'k') + " TAILSECRET", std::string(4096, 'k') + " TAILSECRET"},
       }) {
    const LlmConfig config("gemini", "m", c.key);
    const std::string message =
        "builder error for url (http://h/models/m:generateContent?key=" + c.in_message + "): no";
    const std::string shown = LlmError::for_call(message, config).message;
    EXPECT_EQ(shown, "builder error for url (http://h/models/m:generateContent?key=****): no")
        << c.in_message;
    EXPECT_EQ(config.secrets.mask(shown), shown) << c.in_message;
  }
  const LlmConfig config("gemini", "m", "AIza\x01HEAD TAILSECRET123");
  EXPECT_EQ(LlmError::for_call("echoed AIza%01HEAD TAILSECRET123 back", config).message,
            "echoed **** back");
}

// Every secret the call was given is masked wherever a message shows it:
// the key in each form a provider or an address shows it, and the
// endpoint's user-info, its parts raw and decoded, the Basic authorization
// they go out as, and its secret query values.
TEST(LlmErrorTest, EveryKnownSecretIsMaskedWhereverItStands) {
  struct Case {
    std::string key;
    std::string endpoint;
    std::string message;
    std::string shown;
  };
  const std::string plain = "sk-plain-0123456789";
  for (const Case& c : std::vector<Case>{
           // "carol:s3cret/pw" in base64, as a provider quoting the request
           // head shows it.
           {plain, "http://carol:s3cret%2Fpw@h/v1",
            "bad head: Authorization: Basic Y2Fyb2w6czNjcmV0L3B3\r\nHost: h",
            "bad head: Authorization: Basic ****\r\nHost: h"},
           {plain, "http://carol:s3cret%2Fpw@h/v1", "password s3cret/pw or s3cret%2Fpw",
            "password **** or ****"},
           // An empty port's name is the host, and what follows it the path,
           // as libcurl reads them; but "name:" may as well open a password
           // that holds a '/', '?' or '#': the user-info runs to the last
           // at-sign, and the name shows masked too.
           {plain, "http://tokenHEAD:/tokenTAIL@h/v1",
            "url (http://tokenHEAD:/tokenTAIL@h/v1/chat/completions): Could not resolve host: "
            "tokenHEAD",
            "url (http://****@h/v1/chat/completions): Could not resolve host: ****"},
           {plain, "http://127.0.0.1:/v1@x",
            "url (http://127.0.0.1:/v1@x/chat/completions): Failed to connect to 127.0.0.1 port 80",
            "url (http://****@x/chat/completions): Failed to connect to **** port 80"},
           // Addresses libcurl refuses: the user-info past "scheme:" and any
           // number of slashes is a secret all the same.
           {plain, "http:/user:secretpw@127.0.0.1:99999/v1",
            "url (http:/user:secretpw@127.0.0.1:99999/v1) user:secretpw",
            "url (http:/****@127.0.0.1:99999/v1) ****"},
           {plain, "http:////alice:PWsecret9@127.0.0.1:9/v1",
            "url (http:////alice:PWsecret9@127.0.0.1:9/v1) PWsecret9",
            "url (http:////****@127.0.0.1:9/v1) ****"},
           {plain, "https:///us er:secretpw@127.0.0.1:1/v1", "echo us er:secretpw, secretpw",
            "echo ****, ****"},
           // A password beyond ASCII, echoed percent-encoded in either case.
           {plain, "http://user:p\u00e4ssw\u00f6rd-99@h/v1",
            "bad p%C3%A4ssw%C3%B6rd-99 or p%c3%a4ssw%c3%b6rd-99", "bad **** or ****"},
           {plain, "http:/user:p\u00e4ssw\u00f6rd-99@h:99999/v1",
            "bad p%C3%A4ssw%C3%B6rd-99 or p%c3%a4ssw%c3%b6rd-99", "bad **** or ****"},
           // A query value holding a space and a '+', echoed with "%20" for
           // the space beside the '+' as it is.
           {plain, "http://h/v1?token=tok+SE%2BCRET-1", "echo tok%20SE+CRET-1 or tok SE+CRET-1",
            "echo **** or ****"},
           {plain, "http://h/v1?token=tok%20SE%2BCRET-1", "echo tok%20SE+CRET-1 and tok+SE+CRET-1",
            "echo **** and ****"},
           // One or three slashes after the scheme: libcurl reads the
           // user-info all the same, and sends it as Basic authorization.
           {plain, "http:/carol:S3cretPW9@h/v1",
            "url (http:/carol:S3cretPW9@h/v1) Basic Y2Fyb2w6UzNjcmV0UFc5, S3cretPW9",
            "url (http:/****@h/v1) Basic ****, ****"},
           {plain, "http:///carol:S3cretPW9@h/v1",
            "url (http:///carol:S3cretPW9@h/v1) Basic Y2Fyb2w6UzNjcmV0UFc5, S3cretPW9",
            "url (http:///****@h/v1) Basic ****, ****"},
           // An address that no client takes: its user-info as the masking
           // reads it, with its control bytes percent-encoded too.
           {plain, "user:PWa1xSECRET\rPWb2yTAIL@h/v1", "url (user:PWa1xSECRET%0DPWb2yTAIL@h/v1)",
            "url (****@h/v1)"},
           // Escapes echoed with their hex digits in the other case, and a
           // query value's spaces as '+' or '%20'.
           {plain, "http://user:p%40ss%3aw0rd-99@h/v1", "password p%40ss%3Aw0rd-99 rejected",
            "password **** rejected"},
           {plain, "http://user:p%40ss%3Aw0rd-99@h/v1", "password p%40ss%3aw0rd-99 rejected",
            "password **** rejected"},
           {plain, "http://user:caf%c3%a4-SECRET@h/v1", "bad caf%C3%A4-SECRET, caf\u00e4-SECRET",
            "bad ****, ****"},
           {"sk-LOWERHEX/KEY9", "http://h", "key sk-LOWERHEX%2fKEY9 or sk-LOWERHEX%2FKEY9",
            "key **** or ****"},
           {"sk two words", "http://h", "echo sk+two+words and sk%20two%20words",
            "echo **** and ****"},
           {plain, "http://h/v1?token=tok%20SECRET%2fone", "tok+SECRET%2Fone or tok SECRET/one",
            "**** or ****"},
           {plain, "http://h/v1?token=tok+SECRET+one", "tok%20SECRET%20one or tok SECRET one",
            "**** or ****"},
           {plain, "user-SECRET:pass-SECRET@h/v1", "url (user-SECRET:pass-SECRET@h/v1/x): no",
            "url (****@h/v1/x): no"},
           {plain, "http://h/v1?Access_Token=tok-SECRET-1", "echo tok-SECRET-1 here",
            "echo **** here"},
           // The key trimmed, and percent-encoded as a query carries it.
           {"  sk-trimmed-0123 ", "http://h", "Incorrect API key provided: sk-trimmed-0123.",
            "Incorrect API key provided: ****."},
           {"AIza#SECRET&x y", "http://h", "POST /m:generateContent?key=AIza%23SECRET%26x%20y",
            "POST /m:generateContent?key=****"},
           // A password holding a space and a '+', echoed form-encoded.
           {plain, "http://carol:pass%20word%2B99@h/v1", "pw=pass+word%2B99 or pass+word%2b99",
            "pw=**** or ****"},
           {plain, "http:/carol:pass word+99@h:99999/v1", "pw=pass+word%2B99 rejected",
            "pw=**** rejected"},
           // Short secrets are left to the rules for addresses.
           {plain, "http://ab:cd@h", "ab cd ab:cd stay", "ab cd ab:cd stay"},
       }) {
    for (const char* provider : {"openai", "anthropic", "gemini"}) {
      const LlmConfig config = LlmConfig(provider, "m", c.key).with_base_url(c.endpoint);
      EXPECT_EQ(LlmError::for_call(c.message, config).message, c.shown)
          << provider << ": " << c.message;
    }
  }
  // A password holding a raw '/', '?' or '#' in an address libcurl refuses
  // (one slash and an empty port, four slashes, an empty user name): its
  // user-info runs to the last at-sign all the same.
  for (const char* provider : {"openai", "anthropic", "gemini"}) {
    for (const char c : {'/', '?', '#'}) {
      const std::string password = std::string("Sx9Secr") + c + "Tail7";
      for (const auto& [endpoint, shown] : std::vector<std::pair<std::string, std::string>>{
               {"http:/alice:" + password + "@127.0.0.1:/v1", "http:/****@127.0.0.1:/v1"},
               {"http:////alice:" + password + "@127.0.0.1:9/v1", "http:////****@127.0.0.1:9/v1"},
               {"http:/:" + password + "@127.0.0.1:9/v1", "http:/****@127.0.0.1:9/v1"},
           }) {
        const LlmConfig config = LlmConfig(provider, "m", plain).with_base_url(endpoint);
        EXPECT_EQ(LlmError::for_call("url (" + endpoint + "/x): " + password + " refused", config)
                      .message,
                  "url (" + shown + "/x): **** refused")
            << provider << ": " << endpoint;
      }
    }
  }
}

// A request address shows the user-info that the transfer or our reading
// finds in it masked where it stands, however short; elsewhere a short one
// stays.
TEST(KnownSecretsTest, ARequestAddressHasTheTransfersUserInfoMasked) {
  struct Case {
    std::string endpoint, address, shown;
  };
  for (const Case& c : std::vector<Case>{
           {"http:/a:b@h", "http:/a:b@h/v1/x?a:b@", "http:/****@h/v1/x?a:b@"},
           {"HTTPS:///ab@h:1", "HTTPS:///ab@h:1/m", "HTTPS:///****@h:1/m"},
           {"http://:pw@h", "http://:pw@h/m", "http://****@h/m"},
           {"http://a:b@h", "http://a:b@h/m", "http://****@h/m"},
           {"http://u:S3cretPW9@h", "http://u:S3cretPW9@h/m#S3cretPW9", "http://****@h/m#****"},
           // Addresses libcurl refuses: the user-info that our reading finds.
           {"a:b@h", "a:b@h/m", "****@h/m"},
           {"http:/u:pw@h:99999", "http:/u:pw@h:99999/m", "http:/****@h:99999/m"},
           {"http:////u:pw@h", "http:////u:pw@h/m", "http:////****@h/m"},
           {"http:/u@h:1x", "http:/u@h:1x/m", "http:/****@h:1x/m"},
           {"http:/u:p@ss@bad<host>:1", "http:/u:p@ss@bad<host>:1/m", "http:/****@bad<host>:1/m"},
           // A host with an empty port before the at-sign: our reading
           // takes it for the user-info.
           {"http://h:/a:b@h", "http://h:/a:b@h/m", "http://****@h/m"},
           // A password holding a raw '/', '?' or '#'.
           {"http:/a:b/c@h:", "http:/a:b/c@h:/m", "http:/****@h:/m"},
           {"http:////a:b?c@h:9", "http:////a:b?c@h:9/m", "http:////****@h:9/m"},
           {"http:/:b#c@h", "http:/:b#c@h/m", "http:/****@h/m"},
           // No user-info.
           {"http://h:/a:b/h", "http://h:/a:b/h/m", "http://h:/a:b/h/m"},
       }) {
    const LlmConfig config = LlmConfig("openai", "m", "sk-0123456789").with_base_url(c.endpoint);
    EXPECT_EQ(config.secrets.mask_request_address(c.address), c.shown) << c.endpoint;
  }
}

TEST(LlmErrorTest, ShortKeysAreNotMatchedVerbatim) {
  const LlmConfig config("openai", "m", "abc");
  EXPECT_EQ(LlmError::for_call("abc def", config).message, "abc def");
}

}  // namespace
}  // namespace qel
