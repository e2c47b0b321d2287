#include "engine/binding/binding_engine.h"
