/*
 * Scans the table in order; an unmatched name gets row 0, so openai must stay first.
 */
#include "engine/llm/provider_endpoints.h"

namespace qel {

std::string_view provider_default_base_url(std::string_view provider) {
  for (const ProviderEndpoint& row : kProviderEndpoints)
    if (row.provider == provider) return row.base_url;
  return kProviderEndpoints[0].base_url;
}

}  // namespace qel
