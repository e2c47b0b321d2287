#pragma once
// Korvane.from_config(path) and Korvane.from_config_str(yaml): static
// constructors that start from a YAML configuration document. The document is
// loaded (environment references interpolated, every section read and
// checked), its `korvane` section chooses the builder steps, and the document
// is dropped once the object is built. A loading failure raises RuntimeError
// with the error's own message.
#include "python/binding/argument_reader.h"

namespace qel {

inline constexpr ArgumentSpec kFromConfigSpec{"Korvane", "from_config", {"path"}, 1};
inline constexpr ArgumentSpec kFromConfigStrSpec{
    "Korvane", "from_config_str", {"yaml"}, 1, {"yaml"}};

inline constexpr char kFromConfigDoc[] =
    "from_config(path)\n--\n\n"
    "Load a Korvane from a korvane.yaml file path.\n"
    "Supports ${ENV_VAR} interpolation in all string values.\n"
    "\n"
    "```python\n"
    "c = Korvane.from_config(\"korvane.yaml\")\n"
    "```";

inline constexpr char kFromConfigStrDoc[] =
    "from_config_str(yaml)\n--\n\n"
    "Load a Korvane from a YAML string.\n"
    "Useful for testing or in-memory configs.\n"
    "\n"
    "```python\n"
    "yaml = \"korvane:\\n  provider: openai\\n  model: gpt-4o\\n  api_key: sk-...\"\n"
    "c = Korvane.from_config_str(yaml)\n"
    "```";

Fallible<PyRef> from_config_body(PyObject* unused, ArgumentReader& args);
Fallible<PyRef> from_config_str_body(PyObject* unused, ArgumentReader& args);

}  // namespace qel
