#include "python/korvane_config_methods.h"

#include <string>
#include <utility>

#include "api/config/config_loader.h"
#include "api/config/construction/korvane_from_config.h"
#include "python/korvane_construction.h"

namespace qel {
namespace {

// Only the `korvane` section reaches the builder; the rest of the document
// has been read and checked by the loader and ends here with `loaded`. A
// section whose LLM keys cannot be used as written fails like a document
// the loader refused, before anything is built.
Fallible<PyRef> korvane_from_loaded(const ConfigResult<KorvaneConfig>& loaded) {
  if (!loaded.ok()) return PyFailure::runtime_error(loaded.error().display());
  ConfigResult<KorvaneBuilder> builder = korvane_builder_from_config(loaded.value().korvane);
  if (!builder.ok()) return PyFailure::runtime_error(builder.error().display());
  return make_korvane(std::move(builder).value());
}

}  // namespace

// The path goes to the loader with its full length, so a NUL inside it is
// reported by the loader instead of cutting the path short.
Fallible<PyRef> from_config_body(PyObject* /*unused*/, ArgumentReader& args) {
  const std::string path = args.text(0);
  if (!args.ok()) return args.take_failure();
  return korvane_from_loaded(load_config_file(path));
}

Fallible<PyRef> from_config_str_body(PyObject* /*unused*/, ArgumentReader& args) {
  const std::string yaml = args.text(0);
  if (!args.ok()) return args.take_failure();
  return korvane_from_loaded(load_config_str(yaml));
}

}  // namespace qel
