#pragma once
// Every enumeration of the kernel and its control-plane records, with the
// JSON and debug forms of AgentRole.
#include "core/enums/agent_enums.h"
#include "core/enums/agent_role.h"
#include "core/enums/agent_role_codec.h"
#include "core/enums/agent_role_debug.h"
#include "core/enums/audit_enums.h"
#include "core/enums/kernel_operation.h"
#include "core/enums/port_enums.h"
#include "core/enums/region_enums.h"
