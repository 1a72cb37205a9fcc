/*
 * Builds the Python module kx.lorvane in the host's interpreter and backs it with C++ functions.
 * Registration runs under the interpreter lock: it adds the shader parameter constants to kx,
 * creates the module with its function table, adds the integer constants and the LWAOV type, and
 * last runs a helper layer written in Python on top of them. An LWAOV instance holds an AOVRecord,
 * which travels to and from a renderer's AOV list as custom data in a container.
 */
#include "PythonModule.h"

#include "AOVList.h"
#include "AOVOutputPath.h"
#include "AOVRecord.h"
#include "BuildRevision.h"
#include "PluginLibrary.h"
#include "Proxy/Proxy.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "base/Utils.h"

#include <kx/python.h>
#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The host API the plug-in is built for, shown in the build stamp.
constexpr Int32 kApiMajor = 26;
constexpr Int32 kApiMinor = 0;

// RegisterPythonModule fills each of these three only while it is null, so a repeated registration
// reuses them. ReleasePythonModule deletes them and sets them back to null.
std::vector<HostPyMethod>* g_moduleFunctions = nullptr;
std::vector<HostPyMethod>* g_aovMethods = nullptr;
HostPyTypeData* g_aovTypeData = nullptr;

const HostPythonLibrary* Py()
{
    return kx::PythonLibrary();
}

// Keyword names for parseArgs, closed by a null entry. Shared by the functions whose single
// argument is a host element.
const char* const kBaselist[] = {"baselist", nullptr};
const char* const kNoNames[] = {nullptr};

// --- module functions ---

HostPyObject* PyGetLWMaterialNodeMaster(HostPyObject*, HostPyObject* args, HostPyObject* kw)
{
    const HostPythonLibrary* py = Py();
    HostPyObject* object = nullptr;
    if (!py->parseArgs(args, kw, "O", kBaselist, &object))
        return py->none();
    // An object without a node master gives None, which ShaderGraphVisitor.Visit in the helper
    // layer tests before it walks the graph.
    HostNodeMaster* master = LibraryGetGraphMaterialNodeMaster(py->toElement(object));
    return master ? py->fromNodeMaster(master) : py->none();
}

HostPyObject* PyGetCoreVersion(HostPyObject*, HostPyObject* args, HostPyObject* kw)
{
    const HostPythonLibrary* py = Py();
    if (!py->parseArgs(args, kw, "", kNoNames))
        return py->none();
    return py->fromString(LW_Renderer_GetVersionString().c_str());
}

HostPyObject* PyGetPluginVersion(HostPyObject*, HostPyObject* args, HostPyObject* kw)
{
    const HostPythonLibrary* py = Py();
    if (!py->parseArgs(args, kw, "", kNoNames))
        return py->none();
    return py->fromString(GetPluginRevision());
}

HostPyObject* PyGetPluginBuild(HostPyObject*, HostPyObject* args, HostPyObject* kw)
{
    const HostPythonLibrary* py = Py();
    if (!py->parseArgs(args, kw, "", kNoNames))
        return py->none();
    return py->fromString(GetPluginBuildStamp().c_str());
}

HostPyObject* PyCreateVideoPost(HostPyObject*, HostPyObject* args, HostPyObject* kw)
{
    const HostPythonLibrary* py = Py();
    static const char* const names[] = {"id", nullptr};
    int id = 0;
    // Ids of 0 and below are refused along with unreadable arguments, before anything is
    // allocated.
    if (!py->parseArgs(args, kw, "i", names, &id) || id <= 0)
        return py->none();
    BaseVideoPost* vp = BaseVideoPost::Alloc(id);
    return vp ? py->fromElement(vp, true) : py->none();
}

HostPyObject* PyRendererGetMultiPartEffectivePath(HostPyObject*, HostPyObject* args, HostPyObject* kw)
{
    const HostPythonLibrary* py = Py();
    HostPyObject* object = nullptr;
    // Each failure in this function returns the empty string and not None, so the script gets text
    // in every case.
    if (!py->parseArgs(args, kw, "O", kBaselist, &object))
        return py->fromString("");
    HostElement* element = py->toElement(object);
    HostDocument* doc = element ? element->ToDocument() : nullptr;
    if (!doc)
        return py->fromString("");
    return py->fromString(HostToStdString(GetDirectAOVOutputPath(doc->GetActiveRenderSettings(), false)).c_str());
}

HostPyObject* PyGetProxyDependencies(HostPyObject*, HostPyObject* args, HostPyObject* kw)
{
    const HostPythonLibrary* py = Py();
    static const char* const names[] = {"string", nullptr};
    const char* path = nullptr;
    if (!py->parseArgs(args, kw, "s", names, &path))
        return py->none();
    std::vector<HostString> files;
    if (!ListProxyDependencies(HostPath(HostString(path)), files))
        return py->none();
    // The container's ids are the positions in the list: three files get the ids 0, 1 and 2. A
    // proxy without dependencies therefore gives an empty container, while None tells of bad
    // arguments or a failed listing.
    BaseContainer list;
    for (size_t i = 0; i < files.size(); ++i)
        list.SetString(Int32(i), files[i]);
    return py->fromContainer(list);
}

// --- LWAOV ---

AOVRecord* RecordOf(HostPyObject* self)
{
    const HostPythonLibrary* py = Py();
    // The cast from the untyped instance data holds because AOVAllocate and AOVDuplicate create
    // nothing but AOVRecord objects. The methods below test the result for null before they use
    // it.
    return py ? static_cast<AOVRecord*>(py->instanceData(self)) : nullptr;
}

HostPyObject* AOVSetParameter(HostPyObject* self, HostPyObject* args, HostPyObject* kw)
{
    const HostPythonLibrary* py = Py();
    static const char* const names[] = {"param", "data", nullptr};
    int param = 0;
    HostPyObject* data = nullptr;
    AOVRecord* record = RecordOf(self);
    HostVariant value;
    // The order of the tests matters: data is filled by parseArgs, so the conversion to a variant
    // can only come after it.
    if (!record || !py->parseArgs(args, kw, "iO", names, &param, &data) || !py->toVariant(data, value))
        return py->none();
    Int32 flags = 0;
    // Success gives True but a refused parameter gives None, so a script should test the result
    // for truth and not compare it with False.
    return record->SetParameter(DescriptionId(param), value, flags) ? py->pyTrue() : py->none();
}

HostPyObject* AOVGetParameter(HostPyObject* self, HostPyObject* args, HostPyObject* kw)
{
    const HostPythonLibrary* py = Py();
    static const char* const names[] = {"param", nullptr};
    int param = 0;
    AOVRecord* record = RecordOf(self);
    if (!record || !py->parseArgs(args, kw, "i", names, &param))
        return py->none();
    HostVariant value;
    Int32 flags = 0;
    // On failure the value is replaced by an empty variant, so whatever the record may have
    // written into it does not reach the script.
    if (!record->GetParameter(DescriptionId(param), value, flags))
        value = HostVariant();
    return py->fromVariant(value);
}

const char* const kContainerNames[] = {"bc", "id", nullptr};

HostPyObject* AOVSetContainer(HostPyObject* self, HostPyObject* args, HostPyObject* kw)
{
    const HostPythonLibrary* py = Py();
    HostPyObject* object = nullptr;
    int id = 0;
    AOVRecord* record = RecordOf(self);
    if (!record || !py->parseArgs(args, kw, "Oi", kContainerNames, &object, &id))
        return py->pyFalse();
    BaseContainer* bc = py->toContainer(object);
    if (!bc)
        return py->pyFalse();
    // The container gets a copy of the record, so later changes to the Python object do not alter
    // what was stored. The copy is shared as const data, which is why AOVGetContainer copies it
    // out again instead of handing it on.
    bc->Set(id, HostVariant(std::shared_ptr<const CustomDataValue>(std::make_shared<AOVRecord>(*record))));
    // The object parsed from the arguments is a borrowed reference, while a returned object must
    // be a new one, so its count is raised before it goes back.
    py->incRef(object);
    return object;
}

HostPyObject* AOVGetContainer(HostPyObject* self, HostPyObject* args, HostPyObject* kw)
{
    const HostPythonLibrary* py = Py();
    HostPyObject* object = nullptr;
    int id = 0;
    AOVRecord* record = RecordOf(self);
    if (!record || !py->parseArgs(args, kw, "Oi", kContainerNames, &object, &id))
        return py->pyFalse();
    BaseContainer* bc = py->toContainer(object);
    // The entry is asked for by data type and its class is checked by the cast. A missing entry or
    // one of another class gives False and leaves the instance's record as it was; RendererGetAOVs
    // relies on that to skip such entries.
    const auto* stored = bc ? dynamic_cast<const AOVRecord*>(bc->GetCustomData(id, LWAOV_DATATYPE)) : nullptr;
    if (!stored)
        return py->pyFalse();
    *record = *stored;
    return py->pyTrue();
}

// Every instance owns its record; the type data's record is only the template of the defaults.
void* AOVAllocate()
{
    // The nothrow form reports a failed allocation as null instead of throwing.
    return new (std::nothrow) AOVRecord();
}

void AOVFree(void* data)
{
    delete static_cast<AOVRecord*>(data);
}

void AOVCopy(void* dest, const void* source)
{
    *static_cast<AOVRecord*>(dest) = *static_cast<const AOVRecord*>(source);
}

// Makes a new record by copy construction, whereas AOVCopy assigns to a record that already
// exists.
void* AOVDuplicate(const void* source)
{
    return new (std::nothrow) AOVRecord(*static_cast<const AOVRecord*>(source));
}

// --- the helper layer ---

const char* const kHelperLayer = R"PY(
import kx
import lorvane


def FindVideoPost(rd, vpid):
    vp = rd.GetFirstVideoPost()
    while vp is not None:
        if vp.IsInstanceOf(vpid):
            return vp
        vp = vp.GetNext()
    return None


def FindAddVideoPost(rd, vpid):
    vp = FindVideoPost(rd, vpid)
    if vp is None:
        vp = lorvane.CreateVideoPost(vpid)
        if vp is None:
            return None
        rd.InsertVideoPost(vp)
    return vp


def RendererGetAOVs(vpRender):
    msg = kx.BaseContainer(lorvane.VPLWRENDERER_MSG_BC_ID)
    msg.SetInt32(lorvane.LORVANE_RENDERER_MSG_TYPE, lorvane.LORVANE_RENDERER_MSG_TYPE_AOVS_GET)
    if not vpRender.Message(kx.MSG_BASECONTAINER, msg):
        return []
    aovs = msg.GetContainer(lorvane.LORVANE_RENDERER_MSG_PARAM_AOV)
    if aovs is None:
        return []
    result = []
    index = 0
    while True:
        id = aovs.GetIndexId(index)
        if id == kx.NOTOK:
            break
        aov = lorvane.LWAOV()
        if aov._GetContainer(aovs, id):
            result.append(aov)
        index += 1
    return result


def RendererSetAOVs(vpRender, aovs):
    bc = kx.BaseContainer()
    for i, aov in enumerate(aovs):
        aov._SetContainer(bc, i)
    msg = kx.BaseContainer(lorvane.VPLWRENDERER_MSG_BC_ID)
    msg.SetInt32(lorvane.LORVANE_RENDERER_MSG_TYPE, lorvane.LORVANE_RENDERER_MSG_TYPE_AOVS_SET)
    msg.SetContainer(lorvane.LORVANE_RENDERER_MSG_PARAM_AOV, bc)
    return bool(vpRender.Message(kx.MSG_BASECONTAINER, msg))


class ShaderGraphVisitor(object):
    def __init__(self):
        self.mMaterial = None

    def GetMaterial(self):
        return self.mMaterial

    def OnGroup(self, node):
        pass

    def OnNode(self, node):
        pass

    def OnShader(self, node, shaderClass):
        pass

    def OnAnyNode(self, node):
        pass

    def Visit(self, material):
        if material is None or not material.IsInstanceOf(lorvane.Mlwgraph):
            return False
        master = lorvane.GetLWMaterialNodeMaster(material)
        if master is None:
            return False
        self.mMaterial = material
        try:
            self._VisitGroup(master.GetRoot())
        finally:
            self.mMaterial = None
        return True

    def _VisitGroup(self, group):
        self.OnGroup(group)
        node = group.GetDown()
        while node is not None:
            if node.IsGroupNode():
                self._VisitGroup(node)
            elif node.GetOperatorID() == lorvane.GVlwshader:
                self.OnAnyNode(node)
                self.OnShader(node, node.GetOperatorContainer().GetString(1001))
            else:
                self.OnAnyNode(node)
                self.OnNode(node)
            node = node.GetNext()


lorvane.FindVideoPost = FindVideoPost
lorvane.FindAddVideoPost = FindAddVideoPost
lorvane.RendererGetAOVs = RendererGetAOVs
lorvane.RendererSetAOVs = RendererSetAOVs
lorvane.ShaderGraphVisitor = ShaderGraphVisitor
)PY";

struct IntConstant {
    const char* name;
    Int64 value;
};

const IntConstant kConstants[] = {
    {"Mlwmaterial", 1036224},
    {"Mlwgraph", 1036224},
    {"GVlwshader", 1036227},
    {"GVlwoutput", 1036746},
    {"Flwproxyexport", 1038650},
    {"Flwproxyimport", 1038651},
    {"VPlwrenderer", 1036219},
    {"VPlwposteffects", 1040189},
    {"Tlwobject", 1036222},
    {"Tlwcamera", 1036760},
    {"Olwlight", 1036751},
    {"Olwenvironment", 1036757},
    {"Olwsky", 1036754},
    {"Olwproxy", 1038649},
    {"Olwvolume", 1038655},
    {"VPLWRENDERER_MSG_BC_ID", MSG_AOV_EXCHANGE},
    {"LORVANE_RENDERER_MSG_TYPE_AOVS_GET", AOVEXCHANGE_GET},
    {"LORVANE_RENDERER_MSG_TYPE_AOVS_SET", AOVEXCHANGE_SET},
    {"LORVANE_RENDERER_MSG_TYPE", AOVEXCHANGE_ACTION},
    {"LORVANE_RENDERER_MSG_PARAM_AOV", AOVEXCHANGE_LIST},
    {"CUSTOMDATATYPE_LWFILE", 1036765},
    {"CUSTOMDATATYPE_LWCOLORALPHA", 1036232},
    {"CUSTOMDATATYPE_LWAOV", LWAOV_DATATYPE},
};

// The interpreter lock for the scope of one registration.
class PythonLock {
public:
    // The result of acquire is kept so that the destructor releases only a lock that was really
    // taken. A null library counts as not held.
    explicit PythonLock(const HostPythonLibrary* py) : m_py(py), m_held(py && py->acquire()) {}
    ~PythonLock()
    {
        if (m_held)
            m_py->release();
    }
    bool Held() const { return m_held; }

private:
    const HostPythonLibrary* m_py;
    bool m_held;
};

// A new reference, dropped at the end of the scope.
struct PyRef {
    const HostPythonLibrary* py;
    HostPyObject* object;
    // A null object is allowed and skipped, so the result of a failed call can be wrapped first
    // and tested afterwards. A PyRef must not be copied, as both copies would drop the same
    // reference.
    ~PyRef()
    {
        if (object)
            py->decRef(object);
    }
};

// Walks the parameters of each class in the shader package and adds one constant per symbol.
// Without a package it adds nothing, and the registration goes on.
void AddShaderParameterConstants(const HostPythonLibrary* py, HostPyObject* kxModule)
{
    const LWShaderPackageGUIInfo* package = ShaderCatalogue::GetPackageInfo();
    if (!package)
        return;
    std::set<std::string> added;
    for (int c = 0; c < package->GetClassCount(); ++c) {
        const LWShaderGUIInfo* cls = package->GetClass(c);
        // The class pointer is tested in the loop condition, so a null class simply has no turns.
        for (int p = 0; cls && p < cls->GetParamCount(); ++p) {
            const ShaderParamInfo* param = cls->GetParam(p);
            if (!param)
                continue;
            std::string symbol = HostToStdString(ShaderInfo::GetParamDescSymbol(cls, param));
            // A symbol met again is skipped: the first parameter that has it decides the id.
            if (!added.insert(symbol).second)
                continue;
            py->addIntConstant(kxModule, symbol.c_str(), ShaderInfo::GetParamDescId(cls, param));
        }
    }
}

} // namespace

const char* GetPluginRevision()
{
    return PluginRevision();
}

std::string GetPluginBuildStamp()
{
    // The minor number is padded to three digits, so 26 and 0 read "R26.000".
    return FormatStdString("%s, %s R%d.%03d %s", PluginRevision(), PluginBuildDay(), kApiMajor, kApiMinor, "Release");
}

// A failing step returns false without undoing the earlier ones: constants added to kx and tables
// already built remain. A later call runs all steps again with those tables.
bool RegisterPythonModule()
{
    const HostPythonLibrary* py = Py();
    // Declared before the PyRef objects, so it is destroyed after them and their references are
    // dropped while the lock is still held. Held is false for a null library too, which is why py
    // can be used without a test after this check.
    PythonLock lock(py);
    if (!lock.Held())
        return false;
    PyRef kxModule{py, py->importModule("kx")};
    if (!kxModule.object)
        return false;
    AddShaderParameterConstants(py, kxModule.object);

    if (!g_moduleFunctions) {
        // createModule gets a pointer to the first entry and no count, so the entry of nulls has
        // to stay last and new functions go before it.
        g_moduleFunctions = new (std::nothrow) std::vector<HostPyMethod>{
            {"GetLWMaterialNodeMaster", &PyGetLWMaterialNodeMaster, HOSTPY_ARGS_KEYWORDS, ""},
            {"GetCoreVersion", &PyGetCoreVersion, HOSTPY_ARGS_KEYWORDS, "Queries the Lorvane core version"},
            {"GetPluginVersion", &PyGetPluginVersion, HOSTPY_ARGS_KEYWORDS, "Queries the plugin version"},
            {"GetPluginBuild", &PyGetPluginBuild, HOSTPY_ARGS_KEYWORDS, "Queries the plugin build stamp"},
            {"CreateVideoPost", &PyCreateVideoPost, HOSTPY_ARGS_KEYWORDS, "Creates a new BaseVideoPost"},
            {"RendererGetMultiPartEffectivePath", &PyRendererGetMultiPartEffectivePath, HOSTPY_ARGS_KEYWORDS,
             "Retrieves the effective path when a Multi-Part EXR is enabled as the direct AOV container"},
            {"GetProxyDependencies", &PyGetProxyDependencies, HOSTPY_ARGS_KEYWORDS,
             "Given a path to a Lorvane proxy returns a BaseContainter with the files references from the "
             "proxy, or None on error"},
            {nullptr, nullptr, 0, nullptr},
        };
        if (!g_moduleFunctions)
            return false;
    }
    PyRef created{py, py->createModule("kx.lorvane", g_moduleFunctions->data(), "Lorvane Python")};
    if (!created.object)
        return false;

    // The constants go to the object that an import of the full name finds, which is the one that
    // scripts receive.
    PyRef module{py, py->importModule("kx.lorvane")};
    if (!module.object)
        return false;
    for (const IntConstant& c : kConstants)
        py->addIntConstant(module.object, c.name, c.value);

    if (!g_aovMethods)
        g_aovMethods = new (std::nothrow) std::vector<HostPyMethod>{
            {"SetParameter", &AOVSetParameter, HOSTPY_ARGS_KEYWORDS, ""},
            {"GetParameter", &AOVGetParameter, HOSTPY_ARGS_KEYWORDS, ""},
            {"_SetContainer", &AOVSetContainer, HOSTPY_ARGS_KEYWORDS, ""},
            {"_GetContainer", &AOVGetContainer, HOSTPY_ARGS_KEYWORDS, ""},
            {nullptr, nullptr, 0, nullptr},
        };
    if (!g_aovTypeData)
        g_aovTypeData = new (std::nothrow)
            HostPyTypeData{&AOVAllocate, &AOVFree, &AOVCopy, &AOVDuplicate, new (std::nothrow) AOVRecord()};
    // The template record is allocated separately inside the type data, so it can be null although
    // the type data exists, and needs a test of its own.
    if (!g_aovMethods || !g_aovTypeData || !g_aovTypeData->record)
        return false;
    PyRef type{py, py->createType("kx.lorvane.LWAOV", "Lorvane AOV", g_aovMethods->data(), g_aovTypeData)};
    if (!type.object)
        return false;

    // Enters the module under its short name as well. This has to come before the helper layer,
    // which begins with "import lorvane" and would not find it otherwise.
    if (!py->runString("import sys\nimport kx.lorvane\nsys.modules['lorvane'] = kx.lorvane"))
        return false;
    // Running the layer hangs its functions and the visitor class on the module as attributes.
    // They look up LWAOV, CreateVideoPost and the constants when called. RendererSetAOVs numbers
    // the AOVs from 0 in list order, and RendererGetAOVs reads entries by index until the id is
    // NOTOK.
    return py->runString(kHelperLayer);
}

// Deleting a null pointer is allowed, so vectors that were never built need no test. Setting the
// pointers to null lets a later registration build new tables.
void ReleasePythonModule()
{
    delete g_moduleFunctions;
    g_moduleFunctions = nullptr;
    delete g_aovMethods;
    g_aovMethods = nullptr;
    if (g_aovTypeData) {
        // The record is held as an untyped pointer, so it must be cast back for its destructor to
        // run, and deleted before the type data that leads to it.
        delete static_cast<AOVRecord*>(g_aovTypeData->record);
        delete g_aovTypeData;
        g_aovTypeData = nullptr;
    }
}
