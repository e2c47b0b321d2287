#include "engine/governance/aapi_engine.h"
