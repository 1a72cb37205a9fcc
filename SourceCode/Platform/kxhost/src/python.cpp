// The embedded interpreter, its built-in module "kx" and the Python library modules call.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

// The interpreter's tables are C structures filled in part, and its functions are stored under
// one pointer type whatever their arguments.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wcast-function-type"

#include "kxhost/python.h"

#include "kxhost/document.h"
#include "kxhost/leaks.h"
#include "kxhost/runtime.h"

#include <kx/python.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace kxhost {
namespace {

// ---------------------------------------------------------------- watched links

std::mutex g_watchMutex;
// Maps an object's address to the serial it got when first watched. The serial tells apart two
// objects that lived at the same address one after the other.
std::unordered_map<const void*, uint64_t> g_watched;
// Lets ForgetWatched return without locking until some object has been watched. FinishPython sets
// it back to false.
std::atomic<bool> g_anyWatched{false};
uint64_t g_nextSerial = 1;

uint64_t Watch(const void* object)
{
    std::lock_guard<std::mutex> lock(g_watchMutex);
    // Watching an object again returns the serial it already has, so several Python objects for
    // one element agree. If a gets 1 and b gets 2, a second Watch of a gives 1 again; once a is
    // forgotten, a new object at its address gets 3, and whoever still holds 1 sees it as gone.
    auto [it, added] = g_watched.try_emplace(object, 0);
    if (added)
        it->second = g_nextSerial++;
    g_anyWatched.store(true);
    return it->second;
}

// Uses the address merely as a key and does not read the object, so it can be asked about memory
// already freed.
bool IsAlive(const void* object, uint64_t serial)
{
    std::lock_guard<std::mutex> lock(g_watchMutex);
    auto it = g_watched.find(object);
    return it != g_watched.end() && it->second == serial;
}

std::string ToUtf8(const HostString& s)
{
    std::string out(size_t(s.GetCStringLen()), '\0');
    // The extra byte is for the closing NUL, which lands on the string's own terminator.
    s.GetCString(out.data(), Int64(out.size()) + 1);
    return out;
}

// ---------------------------------------------------------------- interpreter state

PyThreadState* g_mainState = nullptr; // the main thread's state while the lock is free
// One entry for each successful LibAcquire, taken off by LibRelease in reverse order. It is pushed
// after the interpreter lock is taken and popped before it is given back.
std::vector<PyGILState_STATE> g_lockStack;

// Every object the interpreter made for modules' tables, kept until it ends.
struct TableStore {
    // The interpreter keeps plain pointers to these texts and tables. Holding each through a
    // unique_ptr keeps its address fixed when a vector grows; short strings stored directly would
    // move.
    std::vector<std::unique_ptr<std::string>> texts;
    std::vector<std::unique_ptr<PyMethodDef[]>> methods;
    std::vector<std::unique_ptr<PyModuleDef>> modules;
    const char* Keep(const char* text)
    {
        texts.push_back(std::make_unique<std::string>(text ? text : ""));
        return texts.back()->c_str();
    }
    // Converts a module's table, which ends at an entry with a null name, into the interpreter's
    // form. Names and docs are copied, so the module's table may go away, but the functions are
    // still called in the module and its code has to stay loaded. A null table gives just the
    // closing entry.
    PyMethodDef* Methods(const HostPyMethod* table)
    {
        size_t n = 0;
        while (table && table[n].name)
            ++n;
        auto defs = std::make_unique<PyMethodDef[]>(n + 1);
        for (size_t i = 0; i < n; ++i)
            defs[i] = {Keep(table[i].name), reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(table[i].function)),
                       int(table[i].flags), Keep(table[i].doc)};
        defs[n] = {nullptr, nullptr, 0, nullptr};
        methods.push_back(std::move(defs));
        return methods.back().get();
    }
};
TableStore* g_tables = nullptr;

// ---------------------------------------------------------------- kx objects

PyTypeObject ElementType = {PyVarObject_HEAD_INIT(nullptr, 0)};
// Uses the PyElement layout too and has ElementType as its base, so whatever accepts an element
// also accepts a video post.
PyTypeObject VideoPostType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject ContainerType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject NodeMasterType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject CustomDataType = {PyVarObject_HEAD_INIT(nullptr, 0)};

struct PyElement {
    PyObject_HEAD
    HostElement* element;
    // Checked together with the address by Resolve, so that a script holding on to a freed element
    // gets an exception and not a bad pointer.
    uint64_t serial;
    bool owned; // made by the script and in no list yet: freed with its object
};

// Which container of an element a container object edits in place.
enum class ContainerSource { Own, Data, Operator };

// Works in one of two ways. With the source Own it has a container of its own and no element;
// otherwise own is null and ContainerOf looks the container up in the element at each use.
struct PyContainer {
    PyObject_HEAD
    BaseContainer* own;
    HostElement* element;
    uint64_t serial;
    ContainerSource source;
};

struct PyNodeMaster {
    PyObject_HEAD
    HostNodeMaster* master;
    uint64_t serial;
};

// Lets a script carry a custom data value from one parameter to another. The type has no methods,
// so the script cannot look inside.
struct PyCustomData {
    PyObject_HEAD
    HostVariant* value;
};

PyObject* NewElement(HostElement* element)
{
    if (!element)
        Py_RETURN_NONE;
    // The type follows from the element itself, so a video post reached through GetNext or GetDown
    // also arrives as a BaseVideoPost, as InsertVideoPost requires.
    PyTypeObject* type = element->ToVideoPost() ? &VideoPostType : &ElementType;
    auto* self = PyObject_New(PyElement, type);
    if (!self)
        return nullptr;
    self->element = element;
    self->serial = Watch(element);
    // Normally the host keeps the element. LibFromElement switches this on afterwards when its
    // caller hands the element over.
    self->owned = false;
    return reinterpret_cast<PyObject*>(self);
}

// The live element, or null with ReferenceError set.
HostElement* Resolve(PyObject* object)
{
    auto* self = reinterpret_cast<PyElement*>(object);
    if (!IsAlive(self->element, self->serial)) {
        PyErr_SetString(PyExc_ReferenceError, "the element has been freed");
        return nullptr;
    }
    return self->element;
}

// The script gets a container of its own, so its changes do not reach bc.
PyObject* NewContainerCopy(const BaseContainer& bc)
{
    auto* self = PyObject_New(PyContainer, &ContainerType);
    if (!self)
        return nullptr;
    self->own = new BaseContainer(bc);
    self->element = nullptr;
    self->serial = 0;
    self->source = ContainerSource::Own;
    return reinterpret_cast<PyObject*>(self);
}

// Makes an object that edits the element's container in place. The container itself is not stored,
// just the element, its serial and which container is meant.
PyObject* NewContainerOf(HostElement* element, ContainerSource source)
{
    auto* self = PyObject_New(PyContainer, &ContainerType);
    if (!self)
        return nullptr;
    self->own = nullptr;
    self->element = element;
    self->serial = Watch(element);
    self->source = source;
    return reinterpret_cast<PyObject*>(self);
}

BaseContainer* ContainerOf(PyObject* object)
{
    auto* self = reinterpret_cast<PyContainer*>(object);
    if (self->source == ContainerSource::Own)
        return self->own;
    // Looked up anew at each use, so a freed element, or a node that has lost its operator
    // container, raises ReferenceError instead of leaving the script with an old pointer.
    if (!IsAlive(self->element, self->serial)) {
        PyErr_SetString(PyExc_ReferenceError, "the container's element has been freed");
        return nullptr;
    }
    if (self->source == ContainerSource::Data)
        return self->element->GetDataInstance();
    HostGraphNode* node = self->element->ToGraphNode();
    BaseContainer* bc = node ? node->GetOperatorContainer() : nullptr;
    if (!bc)
        PyErr_SetString(PyExc_ReferenceError, "the node has no operator container");
    return bc;
}

PyObject* NewNodeMaster(HostNodeMaster* master)
{
    if (!master)
        Py_RETURN_NONE;
    auto* self = PyObject_New(PyNodeMaster, &NodeMasterType);
    if (!self)
        return nullptr;
    self->master = master;
    self->serial = Watch(master);
    return reinterpret_cast<PyObject*>(self);
}

// Returns a new reference. Containers come out as copies, so a script that changes one has to
// assign it back. Kinds with no case here give None.
PyObject* FromVariant(const HostVariant& v)
{
    using T = HostVariant::Type;
    switch (v.GetType()) {
    case T::Bool: return PyBool_FromLong(v.GetBool());
    case T::Int32: return PyLong_FromLong(v.GetInt32());
    case T::Int64: return PyLong_FromLongLong(v.GetInt64());
    case T::Float: return PyFloat_FromDouble(v.GetFloat());
    case T::String: return PyUnicode_FromString(ToUtf8(v.GetString()).c_str());
    case T::Path: return PyUnicode_FromString(ToUtf8(v.GetPath().GetString()).c_str());
    case T::Vector: {
        const Vector x = v.GetVector();
        return Py_BuildValue("(ddd)", x.x, x.y, x.z);
    }
    case T::Container: return NewContainerCopy(*v.GetContainer());
    case T::Link: {
        // A link is resolved in the active document, so without one, or when the target is not
        // found there, the script gets None.
        HostDocument* doc = Runtime().GetActiveDocument();
        return NewElement(doc ? doc->ResolveLink(v.GetLink()) : nullptr);
    }
    case T::CustomData: {
        auto* self = PyObject_New(PyCustomData, &CustomDataType);
        if (self)
            self->value = new HostVariant(v);
        return reinterpret_cast<PyObject*>(self);
    }
    default: Py_RETURN_NONE;
    }
}

// False, with TypeError set, for a value the host has no kind for.
bool ToVariant(PyObject* o, HostVariant& out)
{
    if (o == Py_None) {
        out = HostVariant();
    } else if (PyBool_Check(o)) {
        // Tested before the integers because Python's bool is a subclass of int: True would
        // otherwise be stored as the Int32 1.
        out = HostVariant(o == Py_True);
    } else if (PyLong_Check(o)) {
        const long long n = PyLong_AsLongLong(o);
        // -1 is also an ordinary number, so it is an error only when an exception is pending, as
        // for a number beyond 64 bits.
        if (n == -1 && PyErr_Occurred())
            return false;
        // The size of the number decides the kind: 2147483647 becomes an Int32, 2147483648 an
        // Int64. What the id held before plays no part.
        if (n >= std::numeric_limits<Int32>::min() && n <= std::numeric_limits<Int32>::max())
            out = HostVariant(Int32(n));
        else
            out = HostVariant(Int64(n));
    } else if (PyFloat_Check(o)) {
        out = HostVariant(PyFloat_AsDouble(o));
    } else if (PyUnicode_Check(o)) {
        const char* text = PyUnicode_AsUTF8(o);
        if (!text)
            return false;
        out = HostVariant(HostString(text));
    } else if (PyObject_TypeCheck(o, &ContainerType)) {
        BaseContainer* bc = ContainerOf(o);
        if (!bc)
            return false;
        // The value gets a copy, even when the script's object edits an element's container in
        // place.
        out = HostVariant(*bc);
    } else if (PyObject_TypeCheck(o, &ElementType)) {
        HostElement* e = Resolve(o);
        if (!e)
            return false;
        out = HostVariant(HostLink(e->GetMarker()));
    } else if (PyObject_TypeCheck(o, &CustomDataType)) {
        out = *reinterpret_cast<PyCustomData*>(o)->value;
    } else if (PyTuple_Check(o) && PyTuple_Size(o) == 3) {
        double x, y, z;
        // Integers are accepted here as well: (1, 2, 3) becomes the vector 1.0, 2.0, 3.0. A tuple
        // of another length ends in the TypeError below.
        if (!PyArg_ParseTuple(o, "ddd", &x, &y, &z))
            return false;
        out = HostVariant(Vector(x, y, z));
    } else {
        PyErr_Format(PyExc_TypeError, "a %s is no host value", Py_TYPE(o)->tp_name);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- elements

void ElementDealloc(PyObject* o)
{
    auto* self = reinterpret_cast<PyElement*>(o);
    // A video post the script made and never inserted goes with its object.
    if (self->owned && IsAlive(self->element, self->serial)) {
        // Being alive is checked first, as the host may have freed the element already. One that
        // sits in a list by now is left to that list.
        auto* e = dynamic_cast<Element*>(self->element);
        if (e && !e->List())
            e->Destroy();
    }
    Py_TYPE(o)->tp_free(o);
}

PyObject* ElementGetName(PyObject* o, PyObject*)
{
    // The element methods share this pattern: Resolve first, then the call. When it returns null
    // the exception is already set, so returning null passes it on to the script.
    HostElement* e = Resolve(o);
    return e ? PyUnicode_FromString(ToUtf8(e->GetName()).c_str()) : nullptr;
}

PyObject* ElementGetType(PyObject* o, PyObject*)
{
    HostElement* e = Resolve(o);
    return e ? PyLong_FromLong(e->GetType()) : nullptr;
}

PyObject* ElementIsInstanceOf(PyObject* o, PyObject* arg)
{
    HostElement* e = Resolve(o);
    if (!e)
        return nullptr;
    const long type = PyLong_AsLong(arg);
    if (type == -1 && PyErr_Occurred())
        return nullptr;
    return PyBool_FromLong(e->IsInstanceOf(Int32(type)));
}

PyObject* ElementGetNext(PyObject* o, PyObject*)
{
    HostElement* e = Resolve(o);
    // At the end of the list GetNext gives null, which NewElement turns into None, so a script can
    // loop until None.
    return e ? NewElement(e->GetNext()) : nullptr;
}

PyObject* ElementGetDown(PyObject* o, PyObject*)
{
    HostElement* e = Resolve(o);
    return e ? NewElement(e->GetDown()) : nullptr;
}

PyObject* ElementGetDataInstance(PyObject* o, PyObject*)
{
    HostElement* e = Resolve(o);
    // The script gets the element's own data and not a copy, so a SetInt32 on it changes the
    // element at once.
    return e ? NewContainerOf(e, ContainerSource::Data) : nullptr;
}

// Message(id[, data]): a container is handed over as itself, so the receiver's answer lands in it.
PyObject* ElementMessage(PyObject* o, PyObject* args)
{
    HostElement* e = Resolve(o);
    if (!e)
        return nullptr;
    int id = 0;
    PyObject* data = Py_None;
    if (!PyArg_ParseTuple(args, "i|O", &id, &data))
        return nullptr;
    void* payload = nullptr;
    if (data != Py_None) {
        // The receiver gets an untyped pointer and cannot tell what it points to, so anything
        // other than a container is refused here.
        if (!PyObject_TypeCheck(data, &ContainerType)) {
            PyErr_SetString(PyExc_TypeError, "Message data must be a BaseContainer or None");
            return nullptr;
        }
        if (!(payload = ContainerOf(data)))
            return nullptr;
    }
    return PyBool_FromLong(e->Message(id, payload));
}

PyObject* ElementGetActiveRenderData(PyObject* o, PyObject*)
{
    HostElement* e = Resolve(o);
    if (!e)
        return nullptr;
    HostDocument* doc = e->ToDocument();
    if (!doc) {
        PyErr_SetString(PyExc_TypeError, "not a document");
        return nullptr;
    }
    return NewElement(doc->GetActiveRenderSettings());
}

PyObject* ElementGetFirstMaterial(PyObject* o, PyObject*)
{
    HostElement* e = Resolve(o);
    if (!e)
        return nullptr;
    HostDocument* doc = e->ToDocument();
    if (!doc) {
        PyErr_SetString(PyExc_TypeError, "not a document");
        return nullptr;
    }
    return NewElement(doc->GetFirstMaterial());
}

// Sets an exception in both failing cases, ReferenceError for a freed element and TypeError for
// one of another kind, so callers simply return null.
HostRenderSettings* RenderSettingsOf(PyObject* o)
{
    HostElement* e = Resolve(o);
    if (!e)
        return nullptr;
    HostRenderSettings* rd = e->ToRenderSettings();
    if (!rd)
        PyErr_SetString(PyExc_TypeError, "not render data");
    return rd;
}

PyObject* ElementGetFirstVideoPost(PyObject* o, PyObject*)
{
    HostRenderSettings* rd = RenderSettingsOf(o);
    return rd ? NewElement(rd->GetFirstVideoPost()) : nullptr;
}

PyObject* ElementInsertVideoPost(PyObject* o, PyObject* args)
{
    HostRenderSettings* rd = RenderSettingsOf(o);
    if (!rd)
        return nullptr;
    PyObject* vpObject = nullptr;
    PyObject* predObject = Py_None;
    if (!PyArg_ParseTuple(args, "O!|O", &VideoPostType, &vpObject, &predObject))
        return nullptr;
    HostElement* vp = Resolve(vpObject);
    if (!vp)
        return nullptr;
    BaseVideoPost* pred = nullptr;
    // pred goes through the same checks as the video post; without it, or with None, the host gets
    // a null predecessor.
    if (predObject != Py_None) {
        if (!PyObject_TypeCheck(predObject, &VideoPostType)) {
            PyErr_SetString(PyExc_TypeError, "pred must be a BaseVideoPost or None");
            return nullptr;
        }
        HostElement* p = Resolve(predObject);
        if (!p)
            return nullptr;
        pred = p->ToVideoPost();
    }
    auto* e = dynamic_cast<Element*>(vp);
    // Refused before the host is asked, so one video post cannot end up in two lists.
    if (e && e->List()) {
        PyErr_SetString(PyExc_ValueError, "the video post is already inserted");
        return nullptr;
    }
    const bool inserted = rd->InsertVideoPost(vp->ToVideoPost(), pred);
    // Ownership moves on success alone. After a refusal the script's object keeps the flag, and
    // ElementDealloc can still free the video post.
    if (inserted)
        reinterpret_cast<PyElement*>(vpObject)->owned = false;
    return PyBool_FromLong(inserted);
}

HostGraphNode* NodeOf(PyObject* o)
{
    HostElement* e = Resolve(o);
    if (!e)
        return nullptr;
    HostGraphNode* node = e->ToGraphNode();
    if (!node)
        PyErr_SetString(PyExc_TypeError, "not a graph node");
    return node;
}

PyObject* ElementGetOperatorID(PyObject* o, PyObject*)
{
    HostGraphNode* node = NodeOf(o);
    return node ? PyLong_FromLong(node->GetType()) : nullptr;
}

PyObject* ElementIsGroupNode(PyObject* o, PyObject*)
{
    HostGraphNode* node = NodeOf(o);
    return node ? PyBool_FromLong(node->IsGroupNode()) : nullptr;
}

PyObject* ElementGetOperatorContainer(PyObject* o, PyObject*)
{
    HostGraphNode* node = NodeOf(o);
    if (!node)
        return nullptr;
    // Answers None when there is no container now. If it goes away later, the object made below
    // raises ReferenceError at its next use.
    if (!node->GetOperatorContainer())
        Py_RETURN_NONE;
    return NewContainerOf(node, ContainerSource::Operator);
}

// Serves element[id]. A parameter the element does not give raises AttributeError, and a value of
// a kind Python cannot show comes back as None.
PyObject* ElementGetItem(PyObject* o, PyObject* key)
{
    HostElement* e = Resolve(o);
    if (!e)
        return nullptr;
    const long id = PyLong_AsLong(key);
    if (id == -1 && PyErr_Occurred())
        return nullptr;
    HostVariant value;
    if (!e->GetParameter(DescriptionId(Int32(id)), value, 0)) {
        PyErr_Format(PyExc_AttributeError, "the element has no parameter %ld", id);
        return nullptr;
    }
    return FromVariant(value);
}

int ElementSetItem(PyObject* o, PyObject* key, PyObject* value)
{
    HostElement* e = Resolve(o);
    if (!e)
        return -1;
    // The interpreter asks for "del element[id]" by passing a null value.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "parameters cannot be deleted");
        return -1;
    }
    const long id = PyLong_AsLong(key);
    if (id == -1 && PyErr_Occurred())
        return -1;
    HostVariant v;
    if (!ToVariant(value, v))
        return -1;
    if (!e->SetParameter(DescriptionId(Int32(id)), v, 0)) {
        PyErr_Format(PyExc_AttributeError, "the element has no parameter %ld", id);
        return -1;
    }
    return 0;
}

// Two Python objects are equal when they stand for the same element, compared by address and
// serial, so freed elements can be compared too. NotImplemented for other types lets Python try
// the other operand and then fall back on identity.
PyObject* ElementRichCompare(PyObject* a, PyObject* b, int op)
{
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(b, &ElementType))
        Py_RETURN_NOTIMPLEMENTED;
    const bool same = reinterpret_cast<PyElement*>(a)->element == reinterpret_cast<PyElement*>(b)->element &&
                      reinterpret_cast<PyElement*>(a)->serial == reinterpret_cast<PyElement*>(b)->serial;
    return PyBool_FromLong(op == Py_EQ ? same : !same);
}

// One table serves documents, render settings, graph nodes and the rest, since scripts see them
// all as the same type. Methods meant for one kind check it when called and raise TypeError for
// others.
PyMethodDef g_elementMethods[] = {
    {"GetName", ElementGetName, METH_NOARGS, nullptr},
    {"GetType", ElementGetType, METH_NOARGS, nullptr},
    {"IsInstanceOf", ElementIsInstanceOf, METH_O, nullptr},
    {"GetNext", ElementGetNext, METH_NOARGS, nullptr},
    {"GetDown", ElementGetDown, METH_NOARGS, nullptr},
    {"GetDataInstance", ElementGetDataInstance, METH_NOARGS, nullptr},
    {"Message", ElementMessage, METH_VARARGS, nullptr},
    {"GetActiveRenderData", ElementGetActiveRenderData, METH_NOARGS, nullptr},
    {"GetFirstMaterial", ElementGetFirstMaterial, METH_NOARGS, nullptr},
    {"GetFirstVideoPost", ElementGetFirstVideoPost, METH_NOARGS, nullptr},
    {"InsertVideoPost", ElementInsertVideoPost, METH_VARARGS, nullptr},
    {"GetOperatorID", ElementGetOperatorID, METH_NOARGS, nullptr},
    {"IsGroupNode", ElementIsGroupNode, METH_NOARGS, nullptr},
    {"GetOperatorContainer", ElementGetOperatorContainer, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The first entry would be the length; it is null, so len() on an element raises TypeError.
PyMappingMethods g_elementMapping = {nullptr, ElementGetItem, ElementSetItem};

// kx.BaseVideoPost(id): a new video post of the plug-in id, the script's until inserted.
PyObject* VideoPostNew(PyTypeObject* type, PyObject* args, PyObject* kwargs)
{
    int id = 0;
    static const char* names[] = {"id", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "i", const_cast<char**>(names), &id))
        return nullptr;
    // The runtime makes it: the SDK's Alloc reaches the host only from a loaded module.
    HostElement* element = Runtime().AllocElement(id);
    BaseVideoPost* vp = element ? element->ToVideoPost() : nullptr;
    // The id may belong to a plug-in of another kind. What was made for it is destroyed again
    // before the exception is raised.
    if (!vp) {
        if (element)
            element->Destroy();
        PyErr_Format(PyExc_ValueError, "the host has no video post of id %d", id);
        return nullptr;
    }
    auto* self = reinterpret_cast<PyElement*>(type->tp_alloc(type, 0));
    if (!self) {
        // No Python object exists yet to own the video post, so it has to be destroyed here.
        vp->Destroy();
        return nullptr;
    }
    // Watched as the element it is looked up by (a video post holds its element as a virtual base).
    self->element = element;
    self->serial = Watch(element);
    self->owned = true;
    return reinterpret_cast<PyObject*>(self);
}

// ---------------------------------------------------------------- containers

void ContainerDealloc(PyObject* o)
{
    // For a container that edits an element's data own is null, and deleting null does nothing;
    // the element's data stays.
    delete reinterpret_cast<PyContainer*>(o)->own;
    Py_TYPE(o)->tp_free(o);
}

PyObject* ContainerNew(PyTypeObject* type, PyObject* args, PyObject* kwargs)
{
    int id = 0;
    static const char* names[] = {"id", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|i", const_cast<char**>(names), &id))
        return nullptr;
    auto* self = reinterpret_cast<PyContainer*>(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    self->own = new BaseContainer(id);
    self->element = nullptr;
    self->serial = 0;
    self->source = ContainerSource::Own;
    return reinterpret_cast<PyObject*>(self);
}

PyObject* ContainerGetId(PyObject* o, PyObject*)
{
    BaseContainer* bc = ContainerOf(o);
    return bc ? PyLong_FromLong(bc->GetId()) : nullptr;
}

PyObject* ContainerGetIndexId(PyObject* o, PyObject* arg)
{
    BaseContainer* bc = ContainerOf(o);
    if (!bc)
        return nullptr;
    const long index = PyLong_AsLong(arg);
    if (index == -1 && PyErr_Occurred())
        return nullptr;
    // An index past the end gives -1, the value of kx.NOTOK, and no exception, so a script can
    // count up until it sees it. With two entries, indexes 0 and 1 give ids and 2 gives -1.
    if (index < 0 || size_t(index) >= bc->EntryCount())
        return PyLong_FromLong(-1);
    return PyLong_FromLong(bc->EntryId(size_t(index)));
}

// Get<Kind>(id[, default]) and Set<Kind>(id, value) for each kind a script reads and writes.
template <class T>
PyObject* TypedGet(PyObject* o, PyObject* args, const char* format, T def,
                   PyObject* (*make)(const BaseContainer&, Int32, T))
{
    BaseContainer* bc = ContainerOf(o);
    if (!bc)
        return nullptr;
    int id = 0;
    // The parser writes def only when the script passed a second argument, so otherwise the
    // initial value stays. T must be the very type the format writes: int for "i" and "p", double
    // for "d", const char* for "s".
    if (!PyArg_ParseTuple(args, format, &id, &def))
        return nullptr;
    return make(*bc, id, def);
}

PyObject* ContainerGetInt32(PyObject* o, PyObject* args)
{
    return TypedGet<int>(o, args, "i|i", 0, [](const BaseContainer& bc, Int32 id, int def) {
        return PyLong_FromLong(bc.GetInt32(id, def));
    });
}

PyObject* ContainerGetBool(PyObject* o, PyObject* args)
{
    // The "p" format judges any object by its truth and writes an int, hence int and not bool
    // here.
    return TypedGet<int>(o, args, "i|p", 0, [](const BaseContainer& bc, Int32 id, int def) {
        return PyBool_FromLong(bc.GetBool(id, def != 0));
    });
}

PyObject* ContainerGetFloat(PyObject* o, PyObject* args)
{
    return TypedGet<double>(o, args, "i|d", 0.0, [](const BaseContainer& bc, Int32 id, double def) {
        return PyFloat_FromDouble(bc.GetFloat(id, def));
    });
}

PyObject* ContainerGetString(PyObject* o, PyObject* args)
{
    // The default's text belongs to the script's string, which the argument tuple keeps alive
    // during the call.
    return TypedGet<const char*>(o, args, "i|s", "", [](const BaseContainer& bc, Int32 id, const char* def) {
        return PyUnicode_FromString(ToUtf8(bc.GetString(id, HostString(def))).c_str());
    });
}

PyObject* ContainerGetContainer(PyObject* o, PyObject* args)
{
    BaseContainer* bc = ContainerOf(o);
    if (!bc)
        return nullptr;
    int id = 0;
    if (!PyArg_ParseTuple(args, "i", &id))
        return nullptr;
    const BaseContainer* sub = bc->GetContainer(id);
    if (!sub)
        Py_RETURN_NONE;
    // A copy, unlike what GetDataInstance gives: changes to it reach the outer container only
    // through SetContainer.
    return NewContainerCopy(*sub);
}

template <class Parse>
PyObject* TypedSet(PyObject* o, PyObject* args, Parse parse)
{
    BaseContainer* bc = ContainerOf(o);
    if (!bc)
        return nullptr;
    // parse reads the arguments and stores the value after reading them, so a call with wrong
    // arguments changes nothing. It must leave a Python exception set when it returns false.
    if (!parse(*bc, args))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* ContainerSetInt32(PyObject* o, PyObject* args)
{
    return TypedSet(o, args, [](BaseContainer& bc, PyObject* a) {
        int id = 0, v = 0;
        if (!PyArg_ParseTuple(a, "ii", &id, &v))
            return false;
        bc.SetInt32(id, v);
        return true;
    });
}

PyObject* ContainerSetBool(PyObject* o, PyObject* args)
{
    return TypedSet(o, args, [](BaseContainer& bc, PyObject* a) {
        int id = 0, v = 0;
        if (!PyArg_ParseTuple(a, "ip", &id, &v))
            return false;
        bc.SetBool(id, v != 0);
        return true;
    });
}

PyObject* ContainerSetFloat(PyObject* o, PyObject* args)
{
    return TypedSet(o, args, [](BaseContainer& bc, PyObject* a) {
        int id = 0;
        double v = 0;
        if (!PyArg_ParseTuple(a, "id", &id, &v))
            return false;
        bc.SetFloat(id, v);
        return true;
    });
}

PyObject* ContainerSetString(PyObject* o, PyObject* args)
{
    return TypedSet(o, args, [](BaseContainer& bc, PyObject* a) {
        int id = 0;
        const char* v = nullptr;
        if (!PyArg_ParseTuple(a, "is", &id, &v))
            return false;
        bc.SetString(id, HostString(v));
        return true;
    });
}

PyObject* ContainerSetContainer(PyObject* o, PyObject* args)
{
    return TypedSet(o, args, [](BaseContainer& bc, PyObject* a) {
        int id = 0;
        PyObject* sub = nullptr;
        if (!PyArg_ParseTuple(a, "iO!", &id, &ContainerType, &sub))
            return false;
        BaseContainer* value = ContainerOf(sub);
        if (!value)
            return false;
        // The copy is finished before bc is touched, so a script may even put a container into
        // itself and gets its earlier contents nested inside.
        bc.SetContainer(id, BaseContainer(*value));
        return true;
    });
}

PyObject* ContainerGetItem(PyObject* o, PyObject* key)
{
    BaseContainer* bc = ContainerOf(o);
    if (!bc)
        return nullptr;
    const long id = PyLong_AsLong(key);
    if (id == -1 && PyErr_Occurred())
        return nullptr;
    const HostVariant* v = bc->Find(Int32(id));
    // Indexing raises KeyError for an id that is not there, while the typed getters give their
    // default.
    if (!v) {
        PyErr_Format(PyExc_KeyError, "%ld", id);
        return nullptr;
    }
    return FromVariant(*v);
}

int ContainerSetItem(PyObject* o, PyObject* key, PyObject* value)
{
    BaseContainer* bc = ContainerOf(o);
    if (!bc)
        return -1;
    const long id = PyLong_AsLong(key);
    if (id == -1 && PyErr_Occurred())
        return -1;
    if (!value) {
        // A null value means "del container[id]". It succeeds without asking whether the id was
        // there.
        bc->Remove(Int32(id));
        return 0;
    }
    HostVariant v;
    if (!ToVariant(value, v))
        return -1;
    bc->Set(Int32(id), v);
    return 0;
}

PyMethodDef g_containerMethods[] = {
    {"GetId", ContainerGetId, METH_NOARGS, nullptr},
    {"GetIndexId", ContainerGetIndexId, METH_O, nullptr},
    {"GetInt32", ContainerGetInt32, METH_VARARGS, nullptr},
    {"GetBool", ContainerGetBool, METH_VARARGS, nullptr},
    {"GetFloat", ContainerGetFloat, METH_VARARGS, nullptr},
    {"GetString", ContainerGetString, METH_VARARGS, nullptr},
    {"GetContainer", ContainerGetContainer, METH_VARARGS, nullptr},
    {"SetInt32", ContainerSetInt32, METH_VARARGS, nullptr},
    {"SetBool", ContainerSetBool, METH_VARARGS, nullptr},
    {"SetFloat", ContainerSetFloat, METH_VARARGS, nullptr},
    {"SetString", ContainerSetString, METH_VARARGS, nullptr},
    {"SetContainer", ContainerSetContainer, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMappingMethods g_containerMapping = {nullptr, ContainerGetItem, ContainerSetItem};

// ---------------------------------------------------------------- node masters, custom data

PyObject* NodeMasterGetRoot(PyObject* o, PyObject*)
{
    auto* self = reinterpret_cast<PyNodeMaster*>(o);
    // The same check Resolve makes for elements. Node masters are watched by their own address and
    // serial.
    if (!IsAlive(self->master, self->serial)) {
        PyErr_SetString(PyExc_ReferenceError, "the node master has been freed");
        return nullptr;
    }
    return NewElement(self->master->GetRoot());
}

PyMethodDef g_nodeMasterMethods[] = {
    {"GetRoot", NodeMasterGetRoot, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void CustomDataDealloc(PyObject* o)
{
    delete reinterpret_cast<PyCustomData*>(o)->value;
    Py_TYPE(o)->tp_free(o);
}

// ---------------------------------------------------------------- module kx

PyObject* GetActiveDocument(PyObject*, PyObject*)
{
    return NewElement(Runtime().GetActiveDocument());
}

PyMethodDef g_documentsFunctions[] = {
    {"GetActiveDocument", GetActiveDocument, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 says that the module keeps its state in globals, which rules out use in several
// interpreters at once.
PyModuleDef g_kxModule = {PyModuleDef_HEAD_INIT, "kx", "The host's module", -1, nullptr};
PyModuleDef g_documentsModule = {PyModuleDef_HEAD_INIT, "kx.documents", nullptr, -1, g_documentsFunctions};

// Sets the fields common to the types here; the ones left null are filled in from the base by
// PyType_Ready. It overwrites the flags, so it has to run before AddType makes the type ready.
void InitType(PyTypeObject& t, const char* name, size_t size, PyMethodDef* methods, unsigned long flags)
{
    t.tp_name = name;
    t.tp_basicsize = Py_ssize_t(size);
    t.tp_flags = Py_TPFLAGS_DEFAULT | flags;
    t.tp_methods = methods;
}

bool AddType(PyObject* module, const char* name, PyTypeObject& type)
{
    {
        // The interpreter never frees a static type's dictionary, not even at its end.
        const StartupLeaksIgnored ignored;
        if (PyType_Ready(&type) < 0)
            return false;
    }
    // PyModule_AddObject takes over a reference, but only when it succeeds, so one is added for it
    // here and dropped again on failure.
    Py_INCREF(&type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(&type)) < 0) {
        Py_DECREF(&type);
        return false;
    }
    return true;
}

PyObject* InitKxModule()
{
    InitType(ElementType, "kx.BaseList2D", sizeof(PyElement), g_elementMethods, Py_TPFLAGS_BASETYPE);
    ElementType.tp_dealloc = ElementDealloc;
    ElementType.tp_as_mapping = &g_elementMapping;
    ElementType.tp_richcompare = ElementRichCompare;
    // Equality goes by element and not by Python object, and no matching hash is offered: using an
    // element as a dictionary key or in a set raises TypeError.
    ElementType.tp_hash = PyObject_HashNotImplemented;
    InitType(VideoPostType, "kx.BaseVideoPost", sizeof(PyElement), nullptr, 0);
    // With this base the video post type inherits the element methods, indexing and comparison, so
    // no method table of its own is given.
    VideoPostType.tp_base = &ElementType;
    VideoPostType.tp_new = VideoPostNew;
    VideoPostType.tp_dealloc = ElementDealloc;
    InitType(ContainerType, "kx.BaseContainer", sizeof(PyContainer), g_containerMethods, 0);
    ContainerType.tp_new = ContainerNew;
    ContainerType.tp_dealloc = ContainerDealloc;
    ContainerType.tp_as_mapping = &g_containerMapping;
    // Like the element and custom data types, this one gets no tp_new, so calling it from a script
    // raises TypeError.
    InitType(NodeMasterType, "kx.GvNodeMaster", sizeof(PyNodeMaster), g_nodeMasterMethods, 0);
    InitType(CustomDataType, "kx.CustomData", sizeof(PyCustomData), nullptr, 0);
    CustomDataType.tp_dealloc = CustomDataDealloc;

    PyObject* kx = PyModule_Create(&g_kxModule);
    if (!kx)
        return nullptr;
    // A package, so that "import kx.lorvane" finds modules made under it.
    PyModule_AddObject(kx, "__path__", PyList_New(0));
    PyObject* documents = PyModule_Create(&g_documentsModule);
    if (!documents || PyModule_AddObject(kx, "documents", documents) < 0 ||
        !AddType(kx, "BaseList2D", ElementType) || !AddType(kx, "BaseVideoPost", VideoPostType) ||
        !AddType(kx, "BaseContainer", ContainerType) || !AddType(kx, "GvNodeMaster", NodeMasterType) ||
        !AddType(kx, "CustomData", CustomDataType) || PyModule_AddIntConstant(kx, "MSG_BASECONTAINER", 9) < 0 ||
        PyModule_AddIntConstant(kx, "NOTOK", -1) < 0) {
        Py_DECREF(kx);
        return nullptr;
    }
    PyObject* modules = PyImport_GetModuleDict();
    // An "import kx.documents" looks in this dictionary, where being an attribute of kx would not
    // be enough. The dictionary takes a reference of its own.
    PyDict_SetItemString(modules, "kx.documents", documents);
    return kx;
}

// ---------------------------------------------------------------- modules' types

// The functions of a type a module made, copied out of its type data.
struct ModuleType {
    PyTypeObject* type = nullptr;
    HostPyTypeData data{};
};
std::vector<ModuleType>* g_moduleTypes = nullptr;

struct PyModuleInstance {
    PyObject_HEAD
    void* data;
};

// Walks up the base types, so an instance of a class a script derived from a module's type still
// finds that type's functions. The result points into the vector and holds only until
// LibCreateType adds another type.
const ModuleType* FindModuleType(PyTypeObject* type)
{
    if (!g_moduleTypes)
        return nullptr;
    for (; type; type = type->tp_base)
        for (const ModuleType& t : *g_moduleTypes)
            if (t.type == type)
                return &t;
    return nullptr;
}

PyObject* InstanceNew(PyTypeObject* type, PyObject*, PyObject*)
{
    const ModuleType* t = FindModuleType(type);
    if (!t) {
        PyErr_SetString(PyExc_TypeError, "the type's module has gone");
        return nullptr;
    }
    auto* self = reinterpret_cast<PyModuleInstance*>(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    self->data = t->data.allocate();
    // tp_alloc clears the memory, so data is null when the allocation fails. The release then runs
    // InstanceDealloc, which skips a null pointer.
    if (!self->data) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject*>(self);
}

void InstanceDealloc(PyObject* o)
{
    auto* self = reinterpret_cast<PyModuleInstance*>(o);
    // The data was made by the module's own allocate, so it has to go back through the matching
    // free.
    if (self->data)
        if (const ModuleType* t = FindModuleType(Py_TYPE(o)))
            t->data.free(self->data);
    // Read before the object is freed, since its type cannot be looked up afterwards.
    PyTypeObject* type = Py_TYPE(o);
    type->tp_free(o);
    // Instances of a heap type hold a reference to it.
    Py_DECREF(type);
}

PyObject* InstanceCopy(PyObject* o, PyObject*)
{
    const ModuleType* t = FindModuleType(Py_TYPE(o));
    auto* copy = reinterpret_cast<PyModuleInstance*>(Py_TYPE(o)->tp_alloc(Py_TYPE(o), 0));
    if (!copy || !t)
        return reinterpret_cast<PyObject*>(copy);
    // The module's duplicate makes the copy's data, so each Python object frees data of its own.
    copy->data = t->data.duplicate(reinterpret_cast<PyModuleInstance*>(o)->data);
    if (!copy->data) {
        Py_DECREF(copy);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject*>(copy);
}

PyObject* InstanceDeepCopy(PyObject* o, PyObject*)
{
    // The dictionary that copy.deepcopy passes along is not used: the module's duplicate serves
    // both kinds of copy.
    return InstanceCopy(o, nullptr);
}

// ---------------------------------------------------------------- the library

bool LibAcquire()
{
    // Without a running interpreter nothing is locked or pushed, so a caller that got false must
    // not call LibRelease.
    if (!Py_IsInitialized())
        return false;
    g_lockStack.push_back(PyGILState_Ensure());
    return true;
}

void LibRelease()
{
    // A release with nothing acquired does nothing.
    if (g_lockStack.empty())
        return;
    // The saved state says whether this thread held the lock before, so nested pairs work: the
    // inner release leaves the lock held and the outermost gives it up.
    PyGILState_STATE state = g_lockStack.back();
    g_lockStack.pop_back();
    PyGILState_Release(state);
}

HostPyObject* AsHost(PyObject* o) { return reinterpret_cast<HostPyObject*>(o); }
PyObject* AsPy(HostPyObject* o) { return reinterpret_cast<PyObject*>(o); }

// Library calls leave no Python error behind: a module's function that got null answers None.
HostPyObject* Checked(PyObject* o)
{
    if (!o)
        PyErr_Clear();
    return AsHost(o);
}

HostPyObject* LibImport(const char* name)
{
    // Returns a new reference, which the caller gives back with LibDecRef. A null name and a
    // failed import both answer null.
    return Checked(name ? PyImport_ImportModule(name) : nullptr);
}

void LibIncRef(HostPyObject* o)
{
    // Null is accepted here and in LibDecRef, so results can be passed on without a test.
    Py_XINCREF(AsPy(o));
}

void LibDecRef(HostPyObject* o)
{
    Py_XDECREF(AsPy(o));
}

HostPyObject* LibCreateModule(const char* name, const HostPyMethod* functions, const char* doc)
{
    // The tables exist between StartPython and FinishPython; outside that time there is nowhere to
    // keep the texts.
    if (!name || !g_tables)
        return nullptr;
    auto def = std::make_unique<PyModuleDef>();
    *def = {PyModuleDef_HEAD_INIT, g_tables->Keep(name), g_tables->Keep(doc), -1, g_tables->Methods(functions)};
    PyObject* module = PyModule_Create(def.get());
    if (!module)
        return Checked(nullptr);
    // The module points to its definition for as long as it lives, so the definition moves into
    // the tables. When creation fails it is freed with def.
    g_tables->modules.push_back(std::move(def));
    // Makes the module importable by its full name. The dictionary takes its own reference, and
    // the one from PyModule_Create goes to the caller.
    PyDict_SetItemString(PyImport_GetModuleDict(), name, module);
    // "parent.child" is also the parent's attribute child.
    const std::string full(name);
    // Split at the last dot: "a.b.c" becomes the attribute c of the module a.b. Importing the
    // parent means it has to exist first.
    if (const size_t dot = full.rfind('.'); dot != std::string::npos) {
        PyObject* parent = PyImport_ImportModule(full.substr(0, dot).c_str());
        if (!parent || PyObject_SetAttrString(parent, full.substr(dot + 1).c_str(), module) < 0) {
            Py_XDECREF(parent);
            Py_DECREF(module);
            return Checked(nullptr);
        }
        Py_DECREF(parent);
    }
    return AsHost(module);
}

HostPyObject* LibCreateType(const char* name, const char* doc, const HostPyMethod* methods, const HostPyTypeData* data)
{
    // All three data functions are required, since InstanceNew, InstanceDealloc and InstanceCopy
    // call them without a test.
    if (!name || !data || !data->allocate || !data->free || !data->duplicate || !g_tables || !g_moduleTypes)
        return nullptr;
    const std::string full(name);
    const size_t dot = full.rfind('.');
    // The name must say which module the type goes into: "kx.sample.Thing" is set as Thing in
    // kx.sample, which has to be importable by then.
    if (dot == std::string::npos)
        return nullptr;
    // The type's methods, then copy.copy and copy.deepcopy through the type data.
    size_t n = 0;
    while (methods && methods[n].name)
        ++n;
    // A working copy with room for the two added methods and the closing entry. Methods makes
    // lasting copies of it, so it can go when this function returns.
    std::vector<HostPyMethod> all(methods, methods + n);
    all.push_back({"__copy__", reinterpret_cast<HostPyFunction>(reinterpret_cast<void*>(&InstanceCopy)), METH_NOARGS, ""});
    all.push_back({"__deepcopy__", reinterpret_cast<HostPyFunction>(reinterpret_cast<void*>(&InstanceDeepCopy)), METH_O, ""});
    all.push_back({nullptr, nullptr, 0, nullptr});
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&InstanceNew)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&InstanceDealloc)},
        {Py_tp_methods, g_tables->Methods(all.data())},
        {Py_tp_doc, const_cast<char*>(g_tables->Keep(doc))},
        {0, nullptr},
    };
    // The spec and its slots are read during the next call, but the method table, which the type
    // keeps using, comes from g_tables. The base type flag lets scripts derive classes from it.
    PyType_Spec spec = {g_tables->Keep(name), int(sizeof(PyModuleInstance)), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (!type)
        return Checked(nullptr);
    PyObject* module = PyImport_ImportModule(full.substr(0, dot).c_str());
    if (!module || PyObject_SetAttrString(module, full.substr(dot + 1).c_str(), type) < 0) {
        Py_XDECREF(module);
        Py_DECREF(type);
        return Checked(nullptr);
    }
    Py_DECREF(module);
    // Entered last, when nothing can fail any more. InstanceNew refuses types that are not in this
    // list. The data functions are copied, so the caller's structure need not stay.
    g_moduleTypes->push_back({reinterpret_cast<PyTypeObject*>(type), *data});
    return AsHost(type);
}

void* LibInstanceData(HostPyObject* instance)
{
    PyObject* o = AsPy(instance);
    // The type is checked before the cast, because only instances of listed types have the layout
    // with a data pointer.
    if (!o || !FindModuleType(Py_TYPE(o)))
        return nullptr;
    return reinterpret_cast<PyModuleInstance*>(o)->data;
}

bool LibAddIntConstant(HostPyObject* module, const char* name, Int64 value)
{
    if (!module || !name)
        return false;
    PyObject* number = PyLong_FromLongLong(value);
    const bool ok = number && PyObject_SetAttrString(AsPy(module), name, number) == 0;
    // Setting the attribute took a reference of its own, so this one is dropped either way.
    Py_XDECREF(number);
    if (!ok)
        PyErr_Clear();
    return ok;
}

bool RunIn(const char* source, PyObject* globals, const char* file)
{
    // Compiles and runs the source with one dictionary as both globals and locals, as at the top
    // level of a module. file is the name that tracebacks show.
    PyObject* code = Py_CompileString(source, file, Py_file_input);
    PyObject* result = code ? PyEval_EvalCode(code, globals, globals) : nullptr;
    Py_XDECREF(code);
    if (!result) {
        // Prints the traceback to Python's standard error and clears the exception, so callers get
        // just false.
        PyErr_Print();
        return false;
    }
    Py_DECREF(result);
    return true;
}

bool LibRunString(const char* source)
{
    if (!source)
        return false;
    // A fresh dictionary for each call, so names set by one source are not seen by the next, nor
    // by scripts run in __main__.
    PyObject* globals = PyDict_New();
    if (!globals) {
        PyErr_Clear();
        return false;
    }
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    const bool ok = RunIn(source, globals, "<string>");
    Py_DECREF(globals);
    return ok;
}

bool LibParseArgs(HostPyObject* args, HostPyObject* keywords, const char* format, const char* const* names, ...)
{
    PyObject* tuple = args ? AsPy(args) : nullptr;
    PyObject* empty = nullptr;
    // With null or anything but a tuple the format is checked against no arguments: a format of
    // optional ones still succeeds, a required one makes it fail.
    if (!tuple || !PyTuple_Check(tuple))
        tuple = empty = PyTuple_New(0);
    PyObject* kw = keywords && PyDict_Check(AsPy(keywords)) ? AsPy(keywords) : nullptr;
    va_list va;
    va_start(va, names);
    // The parser writes into the caller's variables, whose types have to match the format. Those
    // for optional arguments not given keep their values, so the caller sets defaults beforehand.
    const int ok = tuple && PyArg_VaParseTupleAndKeywords(tuple, kw, format, const_cast<char**>(names), va);
    va_end(va);
    Py_XDECREF(empty);
    // A call whose arguments do not parse answers quietly: no error is left for the caller.
    if (!ok)
        PyErr_Clear();
    return ok != 0;
}

HostPyObject* LibFromString(const char* text) { return Checked(PyUnicode_FromString(text ? text : "")); }
HostPyObject* LibFromContainer(const BaseContainer& bc) { return Checked(NewContainerCopy(bc)); }
HostPyObject* LibFromVariant(const HostVariant& v) { return Checked(FromVariant(v)); }
HostPyObject* LibFromElement(HostElement* e, bool owned)
{
    PyObject* o = NewElement(e);
    // Both tests are needed: for a null element NewElement returns None, which has no owned field
    // to write to.
    if (o && e && owned)
        reinterpret_cast<PyElement*>(o)->owned = true;
    return Checked(o);
}
HostPyObject* LibFromNodeMaster(HostNodeMaster* m) { return Checked(NewNodeMaster(m)); }
// The caller releases each result with LibDecRef, so these shared objects are counted up before
// they are handed out.
HostPyObject* LibNone() { Py_INCREF(Py_None); return AsHost(Py_None); }
HostPyObject* LibTrue() { Py_INCREF(Py_True); return AsHost(Py_True); }
HostPyObject* LibFalse() { Py_INCREF(Py_False); return AsHost(Py_False); }

// Null for anything that is not an element and for an element already freed. The exception Resolve
// sets is cleared, as module code expects none pending.
HostElement* LibToElement(HostPyObject* object)
{
    PyObject* o = AsPy(object);
    if (!o || !PyObject_TypeCheck(o, &ElementType))
        return nullptr;
    HostElement* e = Resolve(o);
    if (!e)
        PyErr_Clear();
    return e;
}

// Returns the container the object stands for, not a copy, so the module's changes are seen by the
// script. The pointer is good while the Python object, or the element behind it, lives.
BaseContainer* LibToContainer(HostPyObject* object)
{
    PyObject* o = AsPy(object);
    if (!o || !PyObject_TypeCheck(o, &ContainerType))
        return nullptr;
    BaseContainer* bc = ContainerOf(o);
    if (!bc)
        PyErr_Clear();
    return bc;
}

bool LibToVariant(HostPyObject* object, HostVariant& value)
{
    if (!object)
        return false;
    const bool ok = ToVariant(AsPy(object), value);
    // As in the other library calls, the reason for a failure is dropped and the caller sees just
    // false.
    if (!ok)
        PyErr_Clear();
    return ok;
}

} // namespace

// ---------------------------------------------------------------- public

HostPythonLibrary g_pythonLibrary{
    1, Int32(sizeof(HostPythonLibrary)), &LibAcquire, &LibRelease, &LibImport, &LibIncRef, &LibDecRef, &LibCreateModule,
    &LibCreateType, &LibInstanceData, &LibAddIntConstant, &LibRunString, &LibParseArgs, &LibFromString,
    &LibFromContainer, &LibFromVariant, &LibFromElement, &LibFromNodeMaster, &LibNone, &LibTrue, &LibFalse,
    &LibToElement, &LibToContainer, &LibToVariant,
};

void HostRuntime::InstallPythonLibrary()
{
    // The table's entries are matched to the structure's fields by position, so a function added
    // to one must take the same place in the other.
    m_libraries[LIBRARY_PYTHON] = {1, &g_pythonLibrary, Int32(sizeof(HostPythonLibrary))};
}

void ForgetWatched(const void* object)
{
    // The cheap way out for objects freed before any was given to a script. Erasing an address
    // that is not watched does nothing.
    if (!g_anyWatched.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(g_watchMutex);
    g_watched.erase(object);
}

bool StartPython()
{
    // Starting twice is harmless: the running interpreter is kept.
    if (Py_IsInitialized())
        return true;
    // The built-in table takes "kx" once per process, before the first start.
    static const bool appended = PyImport_AppendInittab("kx", &InitKxModule) == 0;
    if (!appended)
        return false;
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    // The host's own standard library and site packages, but none of the user's environment.
    config.site_import = 1;
    // Leaves signals such as Ctrl+C to the host.
    config.install_signal_handlers = 0;
    PyStatus status;
    {
        // The interpreter keeps part of what its start allocates until the process ends.
        const StartupLeaksIgnored ignored;
        status = Py_InitializeFromConfig(&config);
    }
    // Cleared before the status is looked at, so the configuration is freed on failure too.
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        return false;
    g_tables = new TableStore;
    g_moduleTypes = new std::vector<ModuleType>;
    // Initializing leaves this thread holding the interpreter lock. It is given up here so that
    // LibAcquire can take it from any thread; the saved state is what FinishPython needs to take
    // it back.
    g_mainState = PyEval_SaveThread();
    return true;
}

bool IsPythonRunning()
{
    return Py_IsInitialized() != 0;
}

void FinishPython()
{
    if (!Py_IsInitialized())
        return;
    // Ending the interpreter requires its lock and the main thread's state, which StartPython put
    // aside.
    PyEval_RestoreThread(g_mainState);
    g_mainState = nullptr;
    // Has to come before the tables are deleted: objects freed during the end still look up their
    // type's free function and use the method tables.
    Py_FinalizeEx();
    g_lockStack.clear();
    delete g_moduleTypes;
    g_moduleTypes = nullptr;
    delete g_tables;
    g_tables = nullptr;
    // Cleared last, as ElementDealloc asks IsAlive while the interpreter ends. Serials go on
    // counting, so numbers from before a restart do not come back.
    std::lock_guard<std::mutex> lock(g_watchMutex);
    g_watched.clear();
    g_anyWatched.store(false);
}

// The script's prints reach the console before the host's own lines.
void FlushPythonOutput()
{
    for (const char* name : {"stdout", "stderr"}) {
        PyObject* out = PySys_GetObject(name); // borrowed
        // Either stream may be missing or None, for example when a script has replaced it.
        if (out && out != Py_None) {
            PyObject* r = PyObject_CallMethod(out, "flush", nullptr);
            Py_XDECREF(r);
        }
    }
    // A failed flush, such as on a stream the script has closed, does not change the script's
    // result.
    PyErr_Clear();
}

bool RunPythonSource(const std::string& source)
{
    if (!LibAcquire())
        return false;
    // Scripts run in __main__'s dictionary, so names one run defines are there for the next,
    // unlike with LibRunString.
    PyObject* main = PyImport_AddModule("__main__"); // borrowed
    const bool ok = main && RunIn(source.c_str(), PyModule_GetDict(main), "<script>");
    FlushPythonOutput();
    LibRelease();
    return ok;
}

bool RunPythonFile(const std::string& path)
{
    // Read in full before the lock is taken, so an unreadable file is reported without touching
    // the interpreter.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kxhost: cannot read %s\n", path.c_str());
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!LibAcquire())
        return false;
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* globals = main ? PyModule_GetDict(main) : nullptr;
    PyObject* file = PyUnicode_FromString(path.c_str());
    // Scripts can find their own folder through this name. The dictionary keeps its own reference,
    // and the local one is dropped below.
    if (globals && file)
        PyDict_SetItemString(globals, "__file__", file);
    Py_XDECREF(file);
    const std::string source = text.str();
    bool ok = false;
    if (source.find('\0') != std::string::npos) {
        // Refused whole, as the interpreter refuses such a file: its text would end at the NUL.
        PyErr_SetString(PyExc_SyntaxError, "source code cannot contain null bytes");
        PyErr_Print();
    } else {
        // The path is passed as the file name, so tracebacks point to the script's own lines.
        ok = globals && RunIn(source.c_str(), globals, path.c_str());
    }
    // Done while the lock is still held, and on failure too, so that a printed traceback also
    // comes out before the host goes on.
    FlushPythonOutput();
    LibRelease();
    return ok;
}

} // namespace kxhost
