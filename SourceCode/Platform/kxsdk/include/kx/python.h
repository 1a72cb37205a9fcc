// The host's Python library (LIBRARY_PYTHON): the interpreter the host embeds, reached through one
// table, so that a module needs no Python of its own. Objects are the interpreter's, opaque here.
#pragma once
#include "kx/host.h"
#include "kx/values.h"

constexpr Int32 LIBRARY_PYTHON = 1025707;

struct HostPyObject;
class HostNodeMaster;

// A function or method called with its positional and keyword arguments; self is the module or
// the instance. It answers a new reference, never null.
using HostPyFunction = HostPyObject* (*)(HostPyObject* self, HostPyObject* args, HostPyObject* keywords);

// Argument conventions of a table entry.
enum : Int32 { HOSTPY_ARGS_KEYWORDS = 3 };

// One entry of a function or method table; an entry with a null name ends the table. The host
// copies what it needs when the module or type is made.
struct HostPyMethod {
    const char* name;
    HostPyFunction function;
    Int32 flags;
    const char* doc;
};

// What a module's Python type needs of its instances' own data: allocate makes one instance's data
// (a new instance's), free destroys it, copy copies one into another and duplicate makes a new
// copy (copy.copy). record is the module's template of the data; the host does not read it.
struct HostPyTypeData {
    void* (*allocate)();
    void (*free)(void* data);
    void (*copy)(void* dest, const void* source);
    void* (*duplicate)(const void* source);
    void* record;
};

// Every call needs the interpreter lock (acquire, then release) and answers null or false on
// failure, leaving no Python error behind.
struct HostPythonLibrary {
    Int32 version;
    Int32 size;
    // False without a running interpreter.
    bool (*acquire)();
    void (*release)();
    // A new reference to the imported module.
    HostPyObject* (*importModule)(const char* name);
    void (*incRef)(HostPyObject* object);
    void (*decRef)(HostPyObject* object);
    // Makes the module (a dotted name joins its parent package) and answers a new reference.
    HostPyObject* (*createModule)(const char* name, const HostPyMethod* functions, const char* doc);
    // A type "module.Name" whose instances hold the data the type data allocates; a new reference.
    HostPyObject* (*createType)(const char* name, const char* doc, const HostPyMethod* methods,
                                const HostPyTypeData* data);
    // An instance's own data, or null when the object is no instance of a module's type.
    void* (*instanceData)(HostPyObject* instance);
    bool (*addIntConstant)(HostPyObject* module, const char* name, Int64 value);
    // Runs the text in a fresh namespace; a failure prints its traceback.
    bool (*runString)(const char* source);
    // The interpreter's argument format letters; names ends with null. Variadic as the format asks.
    bool (*parseArgs)(HostPyObject* args, HostPyObject* keywords, const char* format, const char* const* names, ...);
    // New references.
    HostPyObject* (*fromString)(const char* utf8);
    HostPyObject* (*fromContainer)(const BaseContainer& container);
    HostPyObject* (*fromVariant)(const HostVariant& value);
    // An owned element, in no list, is freed with its object unless it was inserted by then.
    HostPyObject* (*fromElement)(HostElement* element, bool owned);
    HostPyObject* (*fromNodeMaster)(HostNodeMaster* master);
    HostPyObject* (*none)();
    HostPyObject* (*pyTrue)();
    HostPyObject* (*pyFalse)();
    // The live element, container or value an object stands for; null or false otherwise.
    HostElement* (*toElement)(HostPyObject* object);
    BaseContainer* (*toContainer)(HostPyObject* object);
    bool (*toVariant)(HostPyObject* object, HostVariant& value);
};

namespace kx {

inline const HostPythonLibrary* PythonLibrary()
{
    HostServices* h = Host();
    return h ? static_cast<const HostPythonLibrary*>(h->LookupLibrary(LIBRARY_PYTHON, sizeof(HostPythonLibrary)))
             : nullptr;
}

} // namespace kx
