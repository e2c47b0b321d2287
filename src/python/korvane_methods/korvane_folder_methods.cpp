// The folder and engine-store methods of Korvane: folders of JSON values
// kept by the object's engine store, and the store's counts. Arguments are
// read and values parsed before the store is locked; a store failure is a
// RuntimeError with the store's text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/debug/debug_text.h"
#include "engine/engine_store/engine_store_counts.h"
#include "engine/engine_store/folder_owner_debug.h"
#include "engine/engine_store/folder_value.h"
#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"
#include "python/korvane_methods/korvane_method_groups.h"
#include "python/korvane_methods/py_values.h"
#include "python/korvane_state.h"
#include "python/module_classes.h"

namespace qel {
namespace {

using Self = SharedSelf<KorvaneState>;

Self borrow(PyObject* self) { return borrow_shared<KorvaneState>(self, korvane_type()); }

// Runs `call` on the engine store under its lock (all_or_nothing): each
// store call either reads or makes its room before it changes anything.
template <class Call>
decltype(auto) on_store(Self& me, Call&& call) {
  return me->engine_store.all_or_nothing(
      [&](std::unique_ptr<EngineStore>& store) -> decltype(auto) { return call(*store); });
}

template <class T>
Fallible<PyRef> store_failure(const EngineStoreResult<T>& result) {
  return PyFailure::runtime_error(result.error());
}

constexpr ArgumentSpec kCreateAgentFolderSpec{
    "Korvane", "create_agent_folder", {"agent_pid", "folder_name", "description"}, 3};
constexpr ArgumentSpec kCreateToolFolderSpec{
    "Korvane", "create_tool_folder", {"tool_name", "folder_name", "description"}, 3};
constexpr ArgumentSpec kFolderPutSpec{"Korvane", "folder_put", {"namespace", "key", "value"}, 3};
constexpr ArgumentSpec kFolderGetSpec{"Korvane", "folder_get", {"namespace", "key"}, 2};
constexpr ArgumentSpec kFolderDeleteSpec{"Korvane", "folder_delete", {"namespace", "key"}, 2};
constexpr ArgumentSpec kFolderKeysSpec{"Korvane", "folder_keys", {"namespace", "prefix"}, 1};
constexpr ArgumentSpec kDeleteFolderSpec{"Korvane", "delete_folder", {"namespace"}, 1};

// The namespace "{prefix}{id}/{name}" owned by `kind` with the id.
template <FolderOwner::Kind Kind>
Fallible<PyRef> create_folder_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string id = args.text(0);
  std::string folder_name = args.text(1);
  std::string description = args.text(2);
  if (!args.ok()) return args.take_failure();
  const std::string_view prefix = Kind == FolderOwner::Kind::Agent ? "agent:" : "tool:";
  std::string namespace_;
  namespace_.reserve(prefix.size() + id.size() + 1 + folder_name.size());
  namespace_.append(prefix).append(id).append("/").append(folder_name);
  const FolderOwner owner{Kind, std::move(id)};
  // A folder that cannot be made leaves the store as it was.
  const auto done = on_store(me, [&](EngineStore& store) {
    return store.create_folder(namespace_, owner, description);
  });
  if (!done.ok()) return store_failure(done);
  return none_to_python();
}

// The value's compact text is made before the store is locked, straight
// from the argument's UTF-8 and without a tree: a value too large to hold
// fails here with MemoryError and leaves the store untouched.
Fallible<PyRef> folder_put_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  const std::string_view namespace_ = args.text_view(0);
  const std::string_view key = args.text_view(1);
  const std::string_view text = args.text_view(2);
  if (!args.ok()) return args.take_failure();
  std::string value = compact_folder_value(text);
  // A put that fails to allocate leaves the store as it was.
  const auto done = on_store(me, [&](EngineStore& store) {
    return store.folder_put_text(namespace_, key, std::move(value));
  });
  if (!done.ok()) return store_failure(done);
  return none_to_python();
}

// The str is made from the stored text while the store is locked, so the
// text is never copied.
Fallible<PyRef> folder_get_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  const std::string_view namespace_ = args.text_view(0);
  const std::string_view key = args.text_view(1);
  if (!args.ok()) return args.take_failure();
  std::optional<Fallible<PyRef>> text;
  const auto done = on_store(me, [&](const EngineStore& store) {
    return store.folder_read_text(namespace_, key, [&](std::optional<std::string_view> value) {
      if (value) text.emplace(to_python(*value));
    });
  });
  if (!done.ok()) return store_failure(done);
  if (!text) return none_to_python();
  return std::move(*text);
}

Fallible<PyRef> folder_delete_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string namespace_ = args.text(0);
  std::string key = args.text(1);
  if (!args.ok()) return args.take_failure();
  const auto done =
      on_store(me, [&](EngineStore& store) { return store.folder_delete(namespace_, key); });
  if (!done.ok()) return store_failure(done);
  return none_to_python();
}

constexpr std::string_view kKeyCountMismatch =
    "the store listed another number of keys than it counted";

// The list is made at its final length from the stored keys while the
// store is locked, so the keys are never copied; the first str that cannot
// be made is the result.
Fallible<PyRef> folder_keys_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  const std::string_view namespace_ = args.text_view(0);
  std::optional<std::string> prefix = args.optional_text(1);
  if (!args.ok()) return args.take_failure();
  PyRef list;
  Py_ssize_t filled = 0;
  std::optional<PyFailure> failed;
  const auto done = on_store(me, [&](const EngineStore& store) {
    return store.folder_read_keys(
        namespace_, prefix ? std::optional<std::string_view>(*prefix) : std::nullopt,
        [&](std::size_t count) {
          list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(count)));
          if (!list) failed.emplace(PyFailure::fetch());
        },
        [&](std::string_view key) {
          if (failed) return;
          if (!list || filled == PyList_GET_SIZE(list.get())) {
            failed.emplace(PyFailure::runtime_error(kKeyCountMismatch));
            return;
          }
          Fallible<PyRef> item = to_python(key);
          if (!item.ok()) {
            failed.emplace(std::move(item).failure());
            return;
          }
          PyList_SET_ITEM(list.get(), filled++, std::move(item).value().release());
        });
  });
  if (!done.ok()) return store_failure(done);
  if (failed) return std::move(*failed);
  if (!list || filled != PyList_GET_SIZE(list.get()))
    return PyFailure::runtime_error(kKeyCountMismatch);
  return list;
}

Fallible<PyRef> delete_folder_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string namespace_ = args.text(0);
  if (!args.ok()) return args.take_failure();
  const auto done =
      on_store(me, [&](EngineStore& store) { return store.delete_folder(namespace_); });
  if (!done.ok()) return store_failure(done);
  return none_to_python();
}

Fallible<PyRef> folder_to_dict(const FolderInfo& info) {
  static DictKeys<5> keys({"namespace", "owner", "description", "entry_count", "created_at"});
  return make_dict(keys, {
                             to_python(std::string_view(info.namespace_)),
                             to_python(std::string_view(debug_text(info.owner))),
                             to_python(std::string_view(info.description)),
                             to_python(info.entry_count),
                             to_python(info.created_at),
                         });
}

Fallible<PyRef> list_folders_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // The listing is a copy made under the lock: running out of memory while
  // it is made leaves the store as it was.
  const auto folders =
      on_store(me, [](const EngineStore& store) { return store.list_folders(std::nullopt); });
  if (!folders.ok()) return store_failure(folders);
  return make_list(folders.value(), folder_to_dict);
}

Fallible<PyRef> engine_stats_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  const auto counts =
      on_store(me, [](const EngineStore& store) { return count_engine_store(store); });
  if (!counts.ok()) return store_failure(counts);
  static DictKeys<3> keys({"folders", "tools", "policies"});
  return make_dict(keys, {
                             to_python(counts.value().folders),
                             to_python(counts.value().tools),
                             to_python(counts.value().policies),
                         });
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

std::span<const PyMethodDef> korvane_folder_methods() {
  // Built on first use: the entries of the fast-call methods are not
  // constants, so a namespace-scope table could be read before it is filled.
  static const PyMethodDef methods[] = {
      {"create_agent_folder",
       as_cfunction(
           fastcall_method<kCreateAgentFolderSpec, create_folder_body<FolderOwner::Kind::Agent>>),
       kFast,
       "create_agent_folder($self, agent_pid, folder_name, description)\n--\n\n"
       "Create a storage folder for an agent. Like `mkdir /agent:{pid}/{name}`."},
      {"create_tool_folder",
       as_cfunction(
           fastcall_method<kCreateToolFolderSpec, create_folder_body<FolderOwner::Kind::Tool>>),
       kFast,
       "create_tool_folder($self, tool_name, folder_name, description)\n--\n\n"
       "Create a storage folder for a tool. Like `mkdir /tool:{name}/{folder}`."},
      {"folder_put", as_cfunction(fastcall_method<kFolderPutSpec, folder_put_body>), kFast,
       "folder_put($self, namespace, key, value)\n--\n\n"
       "Write a key-value pair to a folder. Auto-creates folder if needed."},
      {"folder_get", as_cfunction(fastcall_method<kFolderGetSpec, folder_get_body>), kFast,
       "folder_get($self, namespace, key)\n--\n\n"
       "Read a value from a folder by key. Returns JSON string or None."},
      {"folder_delete", as_cfunction(fastcall_method<kFolderDeleteSpec, folder_delete_body>),
       kFast, "folder_delete($self, namespace, key)\n--\n\nDelete a key from a folder."},
      {"folder_keys", as_cfunction(fastcall_method<kFolderKeysSpec, folder_keys_body>), kFast,
       "folder_keys($self, namespace, prefix=None)\n--\n\n"
       "List all keys in a folder. Optional prefix filter."},
      {"delete_folder", as_cfunction(fastcall_method<kDeleteFolderSpec, delete_folder_body>),
       kFast,
       "delete_folder($self, namespace)\n--\n\nDelete an entire folder and all its data."},
      {"list_folders", noargs_method<list_folders_body>, METH_NOARGS,
       "list_folders($self)\n--\n\n"
       "List all folders. Returns list of dicts with namespace, owner, description, "
       "entry_count."},
      {"engine_stats", noargs_method<engine_stats_body>, METH_NOARGS,
       "engine_stats($self)\n--\n\n"
       "Engine store statistics: folder count, tool count, policy count."},
  };
  return methods;
}

}  // namespace qel
