// Loads arbitrary text as a configuration document under a fixed
// environment, including a variable that references itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/config/config_loader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("FUZZ_A", "alpha", 1);
  setenv("FUZZ_KEY", "sk-fuzz: {x", 1);
  setenv("FUZZ_SELF", "${FUZZ_SELF}${FUZZ_SELF}", 1);
  setenv("FUZZ_EMPTY", "", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = qel::load_config_str(text);
  if (!result) {
    volatile std::size_t length = result.error().display().size();
    (void)length;
  }
  return 0;
}
