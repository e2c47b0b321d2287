#include "api/config/construction/korvane_from_config.h"

#include <string>
#include <utility>

namespace qel {

KorvaneBuilder korvane_builder_from_config(const GlobalConfig& korvane) {
  KorvaneBuilder builder;
  const std::string model = korvane.model.value_or("gpt-4o");
  if (korvane.api_key && korvane.endpoint)
    builder.custom(*korvane.endpoint, model, *korvane.api_key);
  else if (korvane.api_key && korvane.provider)
    builder.llm(*korvane.provider, model, *korvane.api_key);
  else
    builder.llm_from_env();
  if (korvane.storage) builder.storage(*korvane.storage);
  if (!korvane.comply.empty()) builder.comply(korvane.comply);
  return builder;
}

KorvaneRuntime korvane_from_config(const KorvaneConfig& config) {
  return korvane_builder_from_config(config.korvane).build();
}

}  // namespace qel
