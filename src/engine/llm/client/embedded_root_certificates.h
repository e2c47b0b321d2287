#pragma once
// The PEM root certificates that the LLM client trusts, embedded at build
// time from the Debian CA bundle of the build machine.
#include <string_view>

namespace qel {

std::string_view embedded_root_certificates();

}  // namespace qel
