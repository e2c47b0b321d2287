#pragma once
// Reading the rule dicts of Korvane.add_policy. A key that is missing or None
// takes its default (effect allow, the empty action pattern, any resource,
// any role, priority 0); a value that cannot be read as its type is a
// TypeError naming the rule, the key and the value, so that a typo never
// turns into a wider rule than meant.
#include <vector>

#include "engine/governance/aapi_policy.h"
#include "python/binding/py_failure.h"

namespace qel {

// The rules of `dicts` (dicts with str keys, as the argument reader passes
// them), in order; the first unreadable value is the failure.
Fallible<std::vector<AapiPolicyRule>> rules_from_dicts(const std::vector<PyRef>& dicts);

}  // namespace qel
