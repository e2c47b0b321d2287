#include "core/knowledge/knowledge_graph.h"
