// The host's node system: module declarations, classes, registries, languages, description
// databases, the node library built from descriptions, description functions, the main-thread
// job queue and the console error report. Graphs and node materials live in graphs.cpp.
#include "nodesystem.h"
#include "commands.h"
#include "exchange.h"
#include "graphs.h"

#include "kxhost/nodestest.h"
#include "kxhost/runtime.h"
#include "nodejson.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

using namespace zentor;

namespace kxhost::nodes {

// kx has its own Url and Matrix at global scope.
using zentor::Matrix;
using zentor::Url;

namespace {

#ifndef KXHOST_NODE_DATA_DIR
#define KXHOST_NODE_DATA_DIR ""
#endif

// ResetLocked registers this database again on every reset, so Leftovers does not count it.
// LoadTemplate looks here alone for nodes that no registry entry provides.
constexpr const char* kHostDatabaseId = "zentor.database.host";
constexpr const char* kVariadicCount = "zentor.description.data.base.variadiccount";
constexpr const char* kDynamicBundleInfo = "zentor.description.data.info.dynamicbundle";
constexpr const char* kEnglish = "en-US";
// Bundles inside bundles and includes inside includes end here: a description naming itself
// would otherwise recurse for ever.
constexpr int kMaxNesting = 16;

// A macro and not a function, so that file and line are those of the place that fails. The message
// is wrapped in std::string to let a plain literal be joined to the "@".
#define NODE_ERROR(kind, message) Error(ErrorKind::kind, __FILE__, __LINE__, std::string("@") + (message))

// An attribute read as an id, whichever text form it was stored in.
Id IdAttr(const DataDictionary& dict, const char* key)
{
    // A missing key and a value of another type both end as the empty id, so callers test for
    // emptiness and cannot tell the two cases apart.
    const Data* d = dict.Find(Id(key));
    if (!d)
        return Id();
    if (const Id* id = d->GetPtr<Id>())
        return *id;
    if (const DataTypeName* t = d->GetPtr<DataTypeName>())
        return t->id;
    if (const std::string* s = d->GetPtr<std::string>())
        return Id(*s);
    if (const HostString* s = d->GetPtr<HostString>())
        return Id(s->ToUtf8());
    return Id();
}

bool BoolAttr(const DataDictionary& dict, const char* key)
{
    return dict.GetOr<bool>(Id(key), false);
}

std::string PathOfUrl(const Url& url)
{
    const std::string& t = url.text;
    if (t.rfind("file://", 0) == 0)
        return t.substr(7);
    return t;
}

Url UrlOfPath(const std::string& path)
{
    if (path.empty())
        return Url{};
    return Url{"file://" + std::filesystem::absolute(path).lexically_normal().string()};
}

// --- Host classes ---------------------------------------------------------------------------------

Result<bool> BaseSupportsImpl(Object&, const void*, const Id&)
{
    return true;
}

// Accepts whatever list it is given, as BaseSupportsImpl accepts any id: the base class sets no
// limits of its own.
Result<bool> BaseSupportsVariant(Object&, const void*, const std::vector<Id>&)
{
    return true;
}

// The empty id stands for no substitute.
Result<Id> BaseSubstituteVariant(Object&, const void*, const std::vector<Id>&)
{
    return Id();
}

Result<std::string> BaseToString(Object& self, const void*)
{
    return self.GetClass().GetId().GetString();
}

// Puts the base functions into the interface tables of a class being built. CallMethod names the
// argument types again where a method is called, so the signature of a function here has to match
// what callers of its slot use. The context is stored beside the function and comes back as its
// second argument.
bool FillBaseNodeSystemClass(ClassTables& tables, const void* context, void*)
{
    InterfaceTable& object = tables.Require(Id(interfaces::kObject), interfaces::kObjectMethodCount);
    object.methods[interfaces::kToString] = {ToMethod(&BaseToString), context};
    InterfaceTable& nsc = tables.Require(Id(interfaces::kNodeSystemClass), interfaces::kNodeSystemClassMethodCount);
    nsc.methods[interfaces::kSupportsImpl] = {ToMethod(&BaseSupportsImpl), context};
    nsc.methods[interfaces::kSupportsVariant] = {ToMethod(&BaseSupportsVariant), context};
    nsc.methods[interfaces::kSubstituteVariant] = {ToMethod(&BaseSubstituteVariant), context};
    return true;
}

// The context picks out this component's part of the object's data. New data replaces the old
// dictionary as a whole, so attributes of an earlier call are not kept.
Result<void> BaseSpaceInit(Object& self, const void* context, DataDictionary spaceData)
{
    auto* data = static_cast<DataDictionary*>(self.GetComponentData(context));
    if (!data)
        return NODE_ERROR(IllegalState, "The object has no base node space data");
    *data = std::move(spaceData);
    return {};
}

// Points into the object itself: the pointer is valid while the object lives, and a later
// BaseSpaceInit changes what it shows.
const DataDictionary* BaseSpaceGetData(Object& self, const void* context)
{
    return static_cast<const DataDictionary*>(self.GetComponentData(context));
}

bool FillBaseNodeSpace(ClassTables& tables, const void* context, void*)
{
    InterfaceTable& object = tables.Require(Id(interfaces::kObject), interfaces::kObjectMethodCount);
    object.methods[interfaces::kToString] = {ToMethod(&BaseToString), context};
    InterfaceTable& space = tables.Require(Id(interfaces::kNodeSpace), interfaces::kNodeSpaceMethodCount);
    space.methods[interfaces::kNodeSpaceInit] = {ToMethod(&BaseSpaceInit), context};
    space.methods[interfaces::kNodeSpaceGetData] = {ToMethod(&BaseSpaceGetData), context};
    return true;
}

// Declares no data size and no constructors, since none of the base functions keeps anything in
// the object.
ComponentDeclaration BaseNodeSystemClassComponent()
{
    ComponentDeclaration c;
    c.id = Id(kBaseNodeSystemClassId);
    c.interfaces = {Id(interfaces::kObject), Id(interfaces::kNodeSystemClass)};
    c.fillMethodTable = &FillBaseNodeSystemClass;
    c.sourceFile = __FILE__;
    return c;
}

// The node space component stores one DataDictionary in the object. The size, the alignment and
// the three functions describe the same type and have to change together. construct and copy build
// in raw memory that the object owns, and destruct ends the value without freeing that memory.
ComponentDeclaration BaseNodeSpaceComponent()
{
    ComponentDeclaration c;
    c.id = Id(kBaseNodeSpaceClassId);
    c.interfaces = {Id(interfaces::kObject), Id(interfaces::kNodeSpace)};
    c.dataSize = sizeof(DataDictionary);
    c.dataAlignment = alignof(DataDictionary);
    c.construct = [](void* p) { new (p) DataDictionary(); };
    c.copy = [](void* t, const void* s) { new (t) DataDictionary(*static_cast<const DataDictionary*>(s)); };
    c.destruct = [](void* p) { static_cast<DataDictionary*>(p)->~DataDictionary(); };
    c.fillMethodTable = &FillBaseNodeSpace;
    c.sourceFile = __FILE__;
    return c;
}

// The built-in data types the host knows without any module.
std::vector<const DataType*> BuiltinDataTypes()
{
    // The addresses end up in m_builtinTypes. FindDataType searches there first, and PublishLocked
    // refuses a module type that uses one of these ids.
    return {&DataTypeOf<bool>::Get(),      &DataTypeOf<Int64>::Get(),        &DataTypeOf<Int32>::Get(),
            &DataTypeOf<UInt32>::Get(),    &DataTypeOf<Float>::Get(),        &DataTypeOf<Float32>::Get(),
            &DataTypeOf<HostString>::Get(), &DataTypeOf<std::string>::Get(), &DataTypeOf<Id>::Get(),
            &DataTypeOf<Url>::Get(),       &DataTypeOf<Color>::Get(),        &DataTypeOf<ColorA>::Get(),
            &DataTypeOf<Vector3>::Get(),   &DataTypeOf<Vector2>::Get(),      &DataTypeOf<zentor::Matrix>::Get(),
            &DataTypeOf<TimeValue>::Get(), &DataTypeOf<LayerSet>::Get(),     &DataTypeOf<ObjectLink>::Get(),
            &DataTypeOf<DataTypeName>::Get(), &DataTypeOf<IdArray>::Get(),   &DataTypeOf<DataArray>::Get(),
            &DataTypeOf<DataDictionary>::Get()};
}

// --- Description files ------------------------------------------------------------------------------

Result<DataDictionary> DictionaryFromJson(const Json::Value& object)
{
    DataDictionary dict;
    // Lets a description leave out its "info": the missing key reads as null and gives an empty
    // dictionary.
    if (object.isNull())
        return dict;
    if (!object.isObject())
        return NODE_ERROR(IllegalArgument, "a description dictionary must be an object");
    for (const std::string& key : OrderedMemberNames(object)) {
        if (key.empty() || !Id::IsAcceptedText(key))
            return NODE_ERROR(IllegalArgument, "\"" + key + "\" is not an accepted attribute id");
        // In this mode a plain string becomes an Id, so display text has to be written as
        // {"string": "..."}.
        Result<Data> value = DataFromJson(object[key], JsonStrings::Ids);
        if (value.IsError())
            return NODE_ERROR(IllegalArgument, "attribute " + key + ": " + value.GetError().GetMessage());
        Result<void> set = dict.Set(Id(key), std::move(*value));
        if (set.IsError())
            return set.GetError();
    }
    return dict;
}

Result<DescriptionDefinitionRef> DefinitionFromJson(const Json::Value& json)
{
    if (!json.isObject())
        return NODE_ERROR(IllegalArgument, "a description must be an object");
    auto def = std::make_shared<DescriptionDefinition>();
    Result<DataDictionary> info = DictionaryFromJson(json["info"]);
    if (info.IsError())
        return info.GetError();
    def->GetInfoWritable() = std::move(*info);
    const Json::Value& entries = json["entries"];
    // Missing entries are fine, as the loop below finds nothing to visit in a null value. Other
    // kinds of value are refused.
    if (!entries.isNull() && !entries.isArray())
        return NODE_ERROR(IllegalArgument, "\"entries\" must be an array");
    for (const Json::Value& e : entries) {
        if (!e.isObject())
            return NODE_ERROR(IllegalArgument, "an entry must be an object");
        Result<DataDictionary> entry = DictionaryFromJson(e);
        if (entry.IsError())
            return entry.GetError();
        // Keeps the order of the file, which carries meaning: when BuildNodeFromDescription meets
        // the same port twice, the later entry wins.
        def->GetEntriesWritable().push_back(std::move(*entry));
    }
    return def;
}

// One description file: its id and version and the definitions by category key ("data", "gui"
// or a language id).
struct DescriptionFile {
    IdAndVersion key;
    // Languages share this map with the two fixed categories, which is why lookups first go
    // through EffectiveCategory to turn the string category into a language id.
    std::map<std::string, DescriptionDefinitionRef> byCategory;
};

Result<DescriptionFile> ReadDescriptionFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return NODE_ERROR(IllegalArgument, "cannot read " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    Json::Value root;
    std::string error;
    if (!ParseJson(text.str(), root, error) || !root.isObject())
        return NODE_ERROR(IllegalArgument, file.string() + " is no JSON object: " + error);
    DescriptionFile d;
    // An "id" that is not a string is treated like a missing one and meets the same refusal below.
    const std::string id = root.get("id", "").isString() ? root.get("id", "").asString() : std::string();
    if (id.empty() || !Id::IsAcceptedText(id))
        return NODE_ERROR(IllegalArgument, file.string() + " has no accepted \"id\"");
    // Makes the id unique within a folder, because file names are. Dots in an id do no harm:
    // "a.b.json" has the stem "a.b".
    if (file.stem().string() != id)
        return NODE_ERROR(IllegalArgument, file.string() + " holds the description " + id + ", not its file name");
    d.key.id = Id(id);
    if (root.isMember("version")) {
        if (!root["version"].isString())
            return NODE_ERROR(IllegalArgument, file.string() + ": \"version\" must be a string");
        d.key.version = Id(root["version"].asString());
    }
    // A file may leave out either category. An error in one that is present refuses the whole
    // file, so no half-read description is served.
    for (const char* category : {category::kData, category::kGui}) {
        if (!root.isMember(category))
            continue;
        Result<DescriptionDefinitionRef> def = DefinitionFromJson(root[category]);
        if (def.IsError())
            return NODE_ERROR(IllegalArgument, file.string() + " (" + category + "): " + def.GetError().GetMessage());
        d.byCategory[category] = *def;
    }
    if (root.isMember("strings")) {
        const Json::Value& strings = root["strings"];
        if (!strings.isObject())
            return NODE_ERROR(IllegalArgument, file.string() + ": \"strings\" must be an object of languages");
        for (const std::string& language : strings.getMemberNames()) {
            if (language.empty() || !Id::IsAcceptedText(language))
                return NODE_ERROR(IllegalArgument, file.string() + ": \"" + language + "\" is no language id");
            Result<DescriptionDefinitionRef> def = DefinitionFromJson(strings[language]);
            if (def.IsError())
                return NODE_ERROR(IllegalArgument,
                                  file.string() + " (" + language + "): " + def.GetError().GetMessage());
            d.byCategory[language] = *def;
        }
    }
    return d;
}

// The description files of a folder in name order, and the errors of those that could not be read.
struct FolderDescriptions {
    std::vector<DescriptionFile> files;
    std::vector<Error> errors;
};

FolderDescriptions ReadDescriptionFolder(const std::string& path)
{
    FolderDescriptions out;
    // With an error code the iteration reports trouble there instead of throwing. A folder that
    // cannot be opened then simply yields no files.
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == ".json")
            files.push_back(entry.path());
    // Directory iteration has no defined order. Sorting gives the same sequence on every run, and
    // GetRegisteredDescriptions passes that sequence on.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        Result<DescriptionFile> d = ReadDescriptionFile(file);
        if (d.IsError())
            out.errors.push_back(d.GetError());
        else
            out.files.push_back(std::move(*d));
    }
    return out;
}

// The host's own descriptions, read once a process: every reset of the node system registers them
// again, and parsing the folder was most of a reset. Each reset gets definitions of its own, so an
// edit of one cannot reach the next.
FolderDescriptions HostDescriptionsCopy(const std::string& path)
{
    static std::mutex mutex;
    static std::map<std::string, FolderDescriptions> read;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = read.find(path);
    // The folder is read once per path, and its errors are kept with it, so they are reported
    // again at each reset. Files changed on disk afterwards are not seen until the process starts
    // anew.
    if (it == read.end())
        it = read.emplace(path, ReadDescriptionFolder(path)).first;
    // Copies the file list, but its definitions are shared pointers that still lead to the stored
    // ones. The loop below therefore replaces them with copies of the definitions themselves.
    FolderDescriptions copy = it->second;
    for (DescriptionFile& f : copy.files)
        for (auto& [category, def] : f.byCategory)
            if (def)
                def = std::make_shared<DescriptionDefinition>(*def);
    return copy;
}

// --- Expressions ------------------------------------------------------------------------------------

struct ExpressionArgument {
    // kind tells which of the other fields counts: Text and Word use text, Integer and Real use
    // the number of that name. Text was quoted in the expression, and Word is a bare token that is
    // no number.
    enum Kind { Text, Integer, Real, Word } kind = Text;
    std::string text;
    Int64 integer = 0;
    double real = 0;
};

struct ParsedExpression {
    std::string name;
    std::vector<ExpressionArgument> arguments;
};

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    // The cast is needed because isspace is undefined for negative values, which a plain char can
    // have for bytes above 127.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Reads the form name(argument; argument) with semicolons between the arguments. For example,
// f("a"; 3; 1.5; true) gives the name f and the arguments Text a, Integer 3, Real 1.5 and Word
// true. It looks up no function and checks no types; EvaluateDescriptionExpression and
// TypedArgument do that afterwards.
Result<ParsedExpression> ParseExpression(const std::string& expression)
{
    ParsedExpression parsed;
    const size_t open = expression.find('(');
    if (open == std::string::npos)
        return NODE_ERROR(IllegalArgument, "Expression without argument list: " + expression);
    parsed.name = Trim(expression.substr(0, open));
    if (parsed.name.empty())
        return NODE_ERROR(IllegalArgument, "Expression without function name: " + expression);
    size_t i = open + 1;
    const size_t n = expression.size();
    auto skipBlanks = [&] {
        while (i < n && std::isspace(static_cast<unsigned char>(expression[i])))
            ++i;
    };
    skipBlanks();
    bool closed = false;
    // f() is settled here. The loop below would take the space before the parenthesis for an empty
    // argument and refuse it.
    if (i < n && expression[i] == ')') {
        closed = true;
        ++i;
    }
    while (!closed && i < n) {
        skipBlanks();
        ExpressionArgument arg;
        if (i < n && expression[i] == '"') {
            ++i;
            bool ended = false;
            while (i < n) {
                char c = expression[i++];
                // A backslash takes the next character as it stands, so \" puts a quote into the
                // text and \n gives the letter n, not a line break.
                if (c == '\\' && i < n) {
                    arg.text += expression[i++];
                } else if (c == '"') {
                    ended = true;
                    break;
                } else {
                    arg.text += c;
                }
            }
            if (!ended)
                return NODE_ERROR(IllegalArgument, "Unterminated text in expression: " + expression);
            arg.kind = ExpressionArgument::Text;
        } else {
            const size_t start = i;
            // Semicolons and closing parentheses end a bare token, so an argument that contains
            // one has to be quoted.
            while (i < n && expression[i] != ';' && expression[i] != ')')
                ++i;
            const std::string token = Trim(expression.substr(start, i - start));
            // Refuses a gap such as the one in f(1;;2), and also the semicolon before the
            // parenthesis in f(1;).
            if (token.empty())
                return NODE_ERROR(IllegalArgument, "Empty argument in expression: " + expression);
            char* end = nullptr;
            errno = 0;
            const long long integer = std::strtoll(token.c_str(), &end, 10);
            // The whole token must have been used up: with 1.5 the integer parser stops at the
            // point, and the token is tried as a real. An integer too large for the type sets
            // errno and goes the same way, so 99999999999999999999 becomes a Real.
            if (end && *end == 0 && errno == 0) {
                arg.kind = ExpressionArgument::Integer;
                arg.integer = Int64(integer);
            } else {
                errno = 0;
                const double real = std::strtod(token.c_str(), &end);
                if (end && *end == 0 && errno == 0) {
                    arg.kind = ExpressionArgument::Real;
                    arg.real = real;
                } else {
                    arg.kind = ExpressionArgument::Word;
                    arg.text = token;
                }
            }
        }
        parsed.arguments.push_back(std::move(arg));
        skipBlanks();
        // The text ended before a closing parenthesis. closed is still false, and the check after
        // the loop reports it.
        if (i >= n)
            break;
        if (expression[i] == ';') {
            ++i;
            continue;
        }
        if (expression[i] == ')') {
            closed = true;
            ++i;
            break;
        }
        return NODE_ERROR(IllegalArgument, "Unexpected text in expression: " + expression);
    }
    if (!closed)
        return NODE_ERROR(IllegalArgument, "Expression without closing parenthesis: " + expression);
    skipBlanks();
    // The expression is a single call, so f(1) g(2) is refused rather than cut after the first
    // parenthesis.
    if (i != n)
        return NODE_ERROR(IllegalArgument, "Text after the expression: " + expression);
    return parsed;
}

// An expression argument as a value of the parameter's data type.
Result<Data> TypedArgument(const ExpressionArgument& arg, const DescriptionFunctionParameter& parameter)
{
    const std::string& type = parameter.dataType.GetString();
    auto mismatch = [&] {
        return NODE_ERROR(IllegalArgument, "Argument for parameter " + parameter.name + " is no " + type);
    };
    // Text parameters take quoted arguments alone. A bare word or a number is a mismatch, not a
    // text without quotes.
    if (type == types::kString || type == types::kCString || type == types::kId || type == types::kInternedId) {
        if (arg.kind != ExpressionArgument::Text)
            return mismatch();
        if (type == types::kString)
            return Data(HostString(arg.text.c_str(), Int64(arg.text.size())));
        if (type == types::kCString)
            return Data(arg.text);
        return Data(Id(arg.text));
    }
    if (type == types::kInt || type == types::kInt32) {
        if (arg.kind != ExpressionArgument::Integer)
            return mismatch();
        if (type == types::kInt)
            return Data(arg.integer);
        // Tested before the conversion, so 2147483648 is refused instead of wrapping to a negative
        // value.
        if (arg.integer < INT32_MIN || arg.integer > INT32_MAX)
            return mismatch();
        return Data(Int32(arg.integer));
    }
    // An integer is accepted too, which lets an expression say 2 where the function takes a float.
    if (type == types::kFloat || type == types::kFloat32) {
        double v = 0;
        if (arg.kind == ExpressionArgument::Integer)
            v = double(arg.integer);
        else if (arg.kind == ExpressionArgument::Real)
            v = arg.real;
        else
            return mismatch();
        return type == types::kFloat ? Data(Float(v)) : Data(Float32(v));
    }
    if (type == types::kBool) {
        // The bare words true and false are accepted, and below them integers, where anything but
        // 0 counts as true. A quoted "true" is a Text and is refused.
        if (arg.kind == ExpressionArgument::Word && (arg.text == "true" || arg.text == "false"))
            return Data(arg.text == "true");
        if (arg.kind == ExpressionArgument::Integer)
            return Data(arg.integer != 0);
        return mismatch();
    }
    return NODE_ERROR(UnsupportedOperation,
                      "Parameter " + parameter.name + " of type " + type + " cannot be given in an expression");
}

// --- The node system ----------------------------------------------------------------------------------

class NodeSystemImpl final : public NodeSystemHost {
public:
    // Runs without the mutex that the method's name asks for: no other thread can reach the object
    // before its constructor has returned.
    NodeSystemImpl() { ResetLocked(); }

    void Reset();
    std::string Leftovers();

    // --- NodeSystemHost ---
    Result<void> PublishModuleDeclarations(const ModuleDeclarations& declarations) override;
    void RevokeModuleDeclarations(const std::string& moduleId) override;
    Url GetModuleFolderUrl(const std::string& moduleId) override;
    ClassRef FindClass(const Id& classId) override;
    const ComponentDeclaration* FindComponent(const Id& componentId) override;
    Result<ObjectRef> FindDeclaredObject(const Id& objectId) override;
    const DataType* FindDataType(const Id& typeId) override;
    bool HasRegistry(const Id& registryId) override;
    Result<Registration> InsertRegistryEntry(const Id& registryId, const Id& entryId, Data value,
                                             bool replace) override;
    Data FindRegistryEntry(const Id& registryId, const Id& entryId) override;
    std::vector<Id> GetRegistryEntryIds(const Id& registryId) override;
    DescriptionProcessorFactory FindDescriptionProcessorFactory(const Id& factoryId) override;
    LanguageRef GetLanguage(const Id& identifier) override;
    LanguageRef GetDefaultLanguage() override;
    Result<void> RegisterDescriptionDatabaseFolder(const Id& databaseId, const Url& folder) override;
    Result<void> RegisterDescriptionDatabase(const Id& databaseId, const ObjectRef& database) override;
    Result<void> UnregisterDescriptionDatabase(const Id& databaseId) override;
    Result<std::vector<IdAndVersion>> GetRegisteredDescriptions(const Id& databaseId, const Id& category,
                                                               const LanguageRef& language) override;
    Result<DescriptionDefinitionRef> LoadDescription(const Id& databaseId, const Id& category,
                                                     const LanguageRef& language, const IdAndVersion& key) override;
    Result<void> UpdateDescriptionDatabase(const Id& databaseId, const Id& category, const LanguageRef& language,
                                           const IdAndVersion& key, const DescriptionDefinitionRef& description,
                                           bool write) override;
    Result<Registration> RegisterDescriptionCommand(const Id& nodeId, const Id& commandId, const Id& contextId,
                                                    DescriptionCommandHandler handler) override
    {
        // The qualified name picks the free function of the namespace. Without it the call would
        // find this method and recurse. The graph and material methods below qualify their calls
        // for the same reason.
        return nodes::RegisterDescriptionCommand(nodeId, commandId, contextId, std::move(handler));
    }
    Result<ParameterStorage> LoadParameterStorageDefaults(const Id& bundleId) override
    {
        return LoadBundleDefaults(bundleId);
    }
    Result<NodeMaterialImportHelperRef> CreateNodeMaterialImportHelper(const GraphModelRef& graph,
                                                                       const Id& bundleId) override
    {
        return CreateImportHelper(graph, bundleId);
    }
    Result<NodeTemplateRef> CreateLazyNodeTemplate(const Id& templateId, NodeTemplate::InstantiateDelegate instantiate,
                                                   NodeTemplate::SupportsDelegate supports) override;
    Result<NodePrototypeRef> BuildNodeFromDescription(const IdAndVersion& key,
                                                      const ObjectRef& nodeSystemClass) override;
    Result<NodeTemplateRef> LoadTemplate(const Id& repositoryId, const Id& templateId) override;
    std::unique_ptr<InstantiationContext> CreateInstantiationContext(const Id& templateId) override
    {
        return MakeInstantiationContext(templateId);
    }
    Result<DataDictionary> LoadNodeSpaceDescription(const Id& descriptionId) override;
    Result<GraphModelRef> CreateGraph(const ObjectRef& nodeSystemClass) override
    {
        return CreateGraphModel(nodeSystemClass);
    }
    bool MaterialHasNodeSpace(HostMaterial* material, const Id& spaceId) override
    {
        return nodes::MaterialHasNodeSpace(material, spaceId);
    }
    GraphModelRef MaterialGetNodeGraph(HostMaterial* material, const Id& spaceId) override
    {
        return nodes::MaterialGetNodeGraph(material, spaceId);
    }
    Result<GraphModelRef> MaterialCreateNodeGraph(HostMaterial* material, const Id& spaceId) override
    {
        return nodes::MaterialCreateNodeGraph(material, spaceId);
    }
    NodePath MaterialGetSoloNodePath(HostMaterial* material, const Id& spaceId) override
    {
        return nodes::MaterialGetSoloNodePath(material, spaceId);
    }
    HostElement* ResolveNodeSpaceObjectLink(HostElement* context, const Id& spaceId, const ObjectLink& link,
                                            bool anyDocument) override
    {
        return nodes::ResolveNodeSpaceObjectLink(context, spaceId, link, anyDocument);
    }
    HostMaterial* ResolveNodeMaterialLink(HostElement* context, const Id& spaceId, const ObjectLink& link,
                                          bool anyDocument) override
    {
        return nodes::ResolveNodeMaterialLink(context, spaceId, link, anyDocument);
    }
    Result<Data> MaterialMakeElementReference(HostMaterial* material, const Id& spaceId, HostElement* element) override
    {
        return nodes::MaterialMakeElementReference(material, spaceId, element);
    }
    HostMaterial* FindNodeGraphMaterial(const GraphModelRef& graph, HostDocument* document) override
    {
        return nodes::FindNodeGraphMaterial(graph, document);
    }
    DataDictionary LoadMaterialDefaults(const Id& materialType) override
    {
        return nodes::MaterialDefaults(materialType);
    }
    Result<Data> EvaluateDescriptionExpression(const std::string& expression, const Id& nodeId,
                                               const GetValueDelegate& getValue) override;
    Result<void> EnqueueMainThreadJob(std::function<void()> job) override;
    void ReportError(const Error& error) override;

    // --- host side ---
    void SetLoadingModule(const std::string& path)
    {
        // Has to be set before a module publishes its declarations: PublishLocked copies the path
        // into the module's record, and RevokeModulesLoadedFrom later finds the module by it.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_loadingModule = path;
    }
    void RevokeModulesLoadedFrom(const std::string& path);
    size_t RunMainThreadJobs();

    // --- tests ---
    void SetDefaultLanguage(const std::string& identifier)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_defaultLanguage = identifier;
    }
    size_t PendingJobs()
    {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        return m_jobs.size();
    }
    void SetModuleFolder(const std::string& moduleId, const std::string& folder)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_moduleFolders[moduleId] = folder;
    }
    // Entries already in the registry stay readable. New ones fail in InsertLocked, whether a
    // module declares them or a caller inserts them, until the next reset.
    void RefuseRegistryInserts(const std::string& registryId)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_refusedRegistries.insert(registryId);
    }
    void RemoveRegistry(const std::string& registryId)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Remembering the name is what keeps the registry away: without it the next InsertLocked
        // would create the registry again.
        m_removedRegistries.insert(registryId);
        m_registries.erase(Id(registryId));
    }
    // Registering and unregistering are refused separately, and a refusal lasts until the next
    // reset.
    void RefuseDatabase(const std::string& databaseId, bool registration)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        (registration ? m_refusedDatabaseRegistrations : m_refusedDatabaseUnregistrations).insert(databaseId);
    }
    void RefuseJobs(bool refuse)
    {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        m_refuseJobs = refuse;
    }
    void RefuseFactory(bool refuse)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_refuseFactory = refuse;
    }
    std::vector<std::string> RegistryEntryTexts(const std::string& registryId);
    std::vector<std::string> PublishedModules();
    std::vector<kxtest::ReportedError> Reported()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_reported;
    }
    size_t Breaks()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_breaks;
    }
    std::vector<kxtest::DescriptionUpdateCall> UpdateCalls()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_updateCalls;
    }

private:
    // A class is built when FindClass first asks for it. attempted is set even if building failed,
    // so an initialiser is not run a second time, and resolving marks the time during which the
    // initialiser runs.
    struct ClassSlot {
        std::string module; // "" for the host's own
        std::function<Result<ClassRef>()> initializer;
        ClassRef resolved;
        bool attempted = false;
        bool resolving = false;
    };
    // The object is created at the first FindDeclaredObject and then shared by later callers. A
    // failed creation leaves resolved empty, so the next call tries again.
    struct ObjectSlot {
        std::string module;
        Id classId;
        ObjectRef resolved;
    };
    // What RevokeLocked has to take back for a module. Ids are added after their declaration was
    // accepted, so a refused duplicate does not lead to the removal of the other module's item.
    struct ModuleRecord {
        std::string loadedFrom; // the module file, when the host loaded it
        std::vector<Id> components, classes, dataTypes, objects, functions;
        std::vector<std::pair<Id, Id>> entries; // registry, entry
    };
    // The serial ties an entry to the handle that InsertLocked returned for it. declared separates
    // entries that go with their module from those that a caller inserted at run time.
    struct RegistryValue {
        Id id;
        Data value;
        UInt64 serial = 0;
        bool declared = false; // created from a module's declarations
    };
    // Has one of two forms, told apart by folder: a folder database answers from files, and the
    // other kind passes questions on to object through its interface.
    struct Database {
        Id id;
        bool folder = false;
        std::string path;
        std::vector<DescriptionFile> files;
        ObjectRef object;
    };

    void ResetLocked();
    Result<void> AddFolderDatabase(const Id& databaseId, const std::string& path, FolderDescriptions read);
    Result<void> PublishLocked(const ModuleDeclarations& d, std::vector<Id>& templates, std::vector<Id>& spaces);
    void RevokeLocked(const std::string& moduleId);
    Result<Registration> InsertLocked(const Id& registryId, const Id& entryId, Data value, bool replace,
                                      bool declared);
    void EraseEntryLocked(const Id& registryId, const Id& entryId, UInt64 serial);
    bool DatabaseRefused(const Id& databaseId, bool registration)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const std::set<std::string>& refused =
            registration ? m_refusedDatabaseRegistrations : m_refusedDatabaseUnregistrations;
        return refused.count(databaseId.GetString()) != 0;
    }
    Id EffectiveCategory(const Id& category, const LanguageRef& language);
    static const DescriptionFile* FindFile(const Database& db, const IdAndVersion& key);
    Result<bool> DatabaseContains(const Database& db, const Id& category, const LanguageRef& language,
                                  const IdAndVersion& key);
    Result<DescriptionDefinitionRef> DatabaseLoad(const Database& db, const Id& category,
                                                  const LanguageRef& language, const IdAndVersion& key);
    std::vector<Database> DatabasesSnapshot(const Id& databaseId, bool& found);
    Result<std::vector<DataDictionary>> ExpandedEntries(const DescriptionDefinitionRef& description, int depth);
    Result<PortPrototype> MakePort(const DataDictionary& entry, int depth);
    Result<std::vector<PortPrototype>> BundleMembers(const Id& typeId, int depth);

    // Guards the state below except the job queue. It is recursive because locked methods call
    // each other, as FindDeclaredObject calls FindClass, and because class initialisers and entry
    // creators run under it and may come back on the same thread.
    std::recursive_mutex m_mutex;
    std::map<std::string, ModuleRecord> m_modules;
    std::string m_loadingModule;
    std::map<std::string, std::string> m_moduleFolders; // set by tests
    std::map<Id, std::pair<std::string, ComponentDeclaration>> m_components;
    std::map<Id, ClassSlot> m_classes;
    std::map<Id, ObjectSlot> m_objects;
    std::map<Id, std::pair<std::string, const DataType*>> m_dataTypes;
    std::map<Id, const DataType*> m_builtinTypes;
    std::vector<std::pair<std::string, DescriptionFunctionDeclaration>> m_functions;
    // The vector keeps the order of insertion, which is the order GetRegistryEntryIds returns. A
    // registry whose last entry goes is erased with it.
    std::map<Id, std::vector<RegistryValue>> m_registries;
    // ResetLocked does not start this over. A handle from before a reset therefore cannot match a
    // new entry under the same id.
    UInt64 m_nextSerial = 1;
    std::set<std::string> m_refusedRegistries;
    std::set<std::string> m_removedRegistries;
    std::set<std::string> m_refusedDatabaseRegistrations;
    std::set<std::string> m_refusedDatabaseUnregistrations;
    bool m_refuseFactory = false;
    std::map<std::string, LanguageRef> m_languages;
    std::string m_defaultLanguage = kEnglish;
    // The order matters for a search over the databases: LoadDescription takes the first one that
    // contains the description.
    std::vector<Database> m_databases; // in registration order
    std::map<Id, NodeTemplateRef> m_hostTemplates;
    std::vector<kxtest::ReportedError> m_reported;
    size_t m_breaks = 0;
    std::vector<kxtest::DescriptionUpdateCall> m_updateCalls;

    // Separate from m_mutex, so queueing a job does not wait for a thread that builds a class or
    // publishes a module under the other lock.
    std::mutex m_jobMutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_refuseJobs = false;
};

// Bundle types a prototype build of this thread found without description.
thread_local UInt64 g_awaitedBundles = 0;

// The function-local static is set up once, even if several threads arrive together. The system is
// installed after its constructor has finished, so the pointer handed out leads to a complete
// object.
NodeSystemImpl& Impl()
{
    // Never destroyed: registrations of modules may be released while the process ends.
    static NodeSystemImpl* impl = [] {
        auto* n = new NodeSystemImpl();
        zentor::InstallNodeSystem(n);
        return n;
    }();
    return *impl;
}

// --- Reset and leftovers ----------------------------------------------------------------------------

void NodeSystemImpl::ResetLocked()
{
    // Drops what modules, callers and tests have added, including the refusals, and then puts back
    // the host's own types, classes and descriptions. Modules have to publish again afterwards.
    // The caller holds m_mutex, except in the constructor.
    m_modules.clear();
    m_loadingModule.clear();
    m_moduleFolders.clear();
    m_components.clear();
    m_classes.clear();
    m_objects.clear();
    m_dataTypes.clear();
    m_functions.clear();
    m_registries.clear();
    m_refusedRegistries.clear();
    m_removedRegistries.clear();
    m_refusedDatabaseRegistrations.clear();
    m_refusedDatabaseUnregistrations.clear();
    m_refuseFactory = false;
    m_languages.clear();
    m_defaultLanguage = kEnglish;
    m_databases.clear();
    m_hostTemplates.clear();
    m_reported.clear();
    m_breaks = 0;
    m_updateCalls.clear();

    m_builtinTypes.clear();
    for (const DataType* t : BuiltinDataTypes())
        m_builtinTypes[t->id] = t;

    // The host's own classes.
    for (ComponentDeclaration c : {BaseNodeSystemClassComponent(), BaseNodeSpaceComponent()}) {
        const Id id = c.id;
        // The empty module name marks the host's own component. No module record lists it, so
        // revoking a module leaves it in place.
        m_components[id] = {"", c};
        ClassSlot slot;
        // Captures the declaration by value, because the loop variable is gone by the time
        // FindClass runs the initialiser.
        slot.initializer = [c]() -> Result<ClassRef> {
            ClassBuilder builder(c.id);
            Result<void> added = builder.AddComponent(c);
            if (added.IsError())
                return added.GetError();
            return builder.Finalize();
        };
        m_classes[id] = std::move(slot);
    }

    // The host's own node descriptions.
    const std::string folder = KXHOST_NODE_DATA_DIR;
    if (!folder.empty()) {
        const std::string path = PathOfUrl(UrlOfPath(folder));
        std::error_code ec;
        Result<void> registered;
        // A path that is no folder goes through the public registration, which words the error. A
        // good path takes the cached copy and skips the parsing.
        if (path.empty() || !std::filesystem::is_directory(path, ec)) {
            registered = RegisterDescriptionDatabaseFolder(Id(kHostDatabaseId), UrlOfPath(folder));
        } else {
            registered = AddFolderDatabase(Id(kHostDatabaseId), path, HostDescriptionsCopy(path));
        }
        // Not fatal: the node system goes on without the host's descriptions, and the reason is
        // printed to stderr.
        if (registered.IsError())
            std::fprintf(stderr, "kxhost: the host's node descriptions: %s\n", registered.GetError().ToString().c_str());
    }
}

// Queued jobs are dropped without being run. The two mutexes are taken one after the other, not
// together. Graph state lives elsewhere, which is why kxtest::ResetNodeSystem clears it in a
// separate step.
void NodeSystemImpl::Reset()
{
    {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        m_jobs.clear();
        m_refuseJobs = false;
    }
    ResetDescriptionCommands();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ResetLocked();
}

std::string NodeSystemImpl::Leftovers()
{
    std::string out = DescriptionCommandLeftovers();
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Declared entries are skipped because they go with their module. What is listed came
        // through InsertRegistryEntry and has not been released.
        for (const auto& [registryId, entries] : m_registries)
            for (const RegistryValue& e : entries)
                if (!e.declared)
                    out += "  registry " + registryId.GetString() + " still holds " + e.id.GetString() + "\n";
        for (const Database& db : m_databases)
            if (db.id.GetString() != kHostDatabaseId)
                out += "  description database " + db.id.GetString() + " is still registered\n";
    }
    if (size_t pending = PendingJobs())
        out += "  " + std::to_string(pending) + " main-thread job(s) still queued\n";
    out += GraphLeftovers();
    return out;
}

// --- Modules and declarations ---------------------------------------------------------------------

Result<void> NodeSystemImpl::PublishModuleDeclarations(const ModuleDeclarations& d)
{
    // PublishLocked fills both lists even when it returns an error for some other declaration. The
    // entries that did get in are thus announced to the graphs either way.
    std::vector<Id> templates, spaces;
    Result<void> published;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        published = PublishLocked(d, templates, spaces);
    }
    // The graphs hear of new templates and spaces outside the lock. Nodes of a document read before
    // the modules started complete on the main thread once the start has run: a template's
    // instantiation may need what the module's start sets up.
    for (const Id& t : templates)
        OnTemplateRegistered(t, true);
    for (const Id& s : spaces)
        OnNodeSpaceRegistered(s);
    return published;
}

// Takes the declarations over in the order of their dependence, with registry entries last,
// because their creators run here and may ask for the types, classes and objects entered before. A
// bad declaration is skipped and the rest still count; the first error is what the caller gets.
Result<void> NodeSystemImpl::PublishLocked(const ModuleDeclarations& d, std::vector<Id>& templates,
                                           std::vector<Id>& spaces)
{
    if (d.moduleId.empty())
        return NODE_ERROR(IllegalArgument, "Declarations without a module id");
    // A module published again was loaded again: what its earlier image declared goes first.
    RevokeLocked(d.moduleId);
    // Has to be taken after the revocation above, which erases the module's old record. The
    // reference stays valid while the creators below run, since other insertions into a std::map
    // do not move its elements.
    ModuleRecord& record = m_modules[d.moduleId];
    record.loadedFrom = m_loadingModule;
    Error first;
    // Keeps the first error and drops later ones, which are often consequences of it.
    auto keep = [&](const Error& e) {
        if (!first.IsError())
            first = e;
    };
    for (const ComponentDeclaration& c : d.components) {
        // The earlier declaration of an id stays in force, whichever module it came from.
        if (c.id.IsEmpty() || m_components.count(c.id)) {
            keep(NODE_ERROR(IllegalArgument, "Component " + c.id.GetString() + " is declared twice or has no id"));
            continue;
        }
        m_components[c.id] = {d.moduleId, c};
        record.components.push_back(c.id);
    }
    for (const DataType* t : d.dataTypes) {
        // Checks the built-in types as well, because FindDataType would return the built-in one
        // and hide the module's type of the same id.
        if (!t || t->id.IsEmpty() || m_dataTypes.count(t->id) || m_builtinTypes.count(t->id)) {
            keep(NODE_ERROR(IllegalArgument,
                            "Data type " + (t ? t->id.GetString() : std::string("(null)")) +
                                " is declared twice or has no id"));
            continue;
        }
        m_dataTypes[t->id] = {d.moduleId, t};
        record.dataTypes.push_back(t->id);
        // Mirrors the type in a registry so that it can be listed there. If this insertion fails,
        // the error is kept but FindDataType still knows the type.
        Result<Registration> entry =
            InsertLocked(Id(registry::kDataTypes), t->id, Data(DataTypeName{t->id}), false, true);
        if (entry.IsError())
            keep(entry.GetError());
        else
            record.entries.push_back({Id(registry::kDataTypes), t->id});
    }
    for (const ClassDeclaration& c : d.classes) {
        if (c.id.IsEmpty() || m_classes.count(c.id)) {
            keep(NODE_ERROR(IllegalArgument, "Class " + c.id.GetString() + " is declared twice or has no id"));
            continue;
        }
        ClassSlot slot;
        slot.module = d.moduleId;
        slot.initializer = c.initializer;
        m_classes[c.id] = std::move(slot);
        record.classes.push_back(c.id);
    }
    for (const ObjectDeclaration& o : d.objects) {
        if (o.id.IsEmpty() || m_objects.count(o.id)) {
            keep(NODE_ERROR(IllegalArgument, "Object " + o.id.GetString() + " is declared twice or has no id"));
            continue;
        }
        m_objects[o.id] = {d.moduleId, o.classId, nullptr};
        record.objects.push_back(o.id);
    }
    for (const DescriptionFunctionDeclaration& f : d.descriptionFunctions) {
        // Ids have to be unique, while names need not be: EvaluateDescriptionExpression tells
        // functions of one name apart by their number of parameters. It also calls invoke without
        // testing it, so a function without one is refused here.
        const bool twice = std::any_of(m_functions.begin(), m_functions.end(),
                                       [&](const auto& p) { return p.second.id == f.id; });
        if (f.id.IsEmpty() || twice || !f.invoke) {
            keep(NODE_ERROR(IllegalArgument,
                            "Description function " + f.id.GetString() + " is declared twice or incomplete"));
            continue;
        }
        m_functions.push_back({d.moduleId, f});
        record.functions.push_back(f.id);
    }
    for (const RegistryEntryDeclaration& r : d.registryEntries) {
        if (!r.create) {
            keep(NODE_ERROR(IllegalArgument, "Registry entry " + r.entryId.GetString() + " has no creator"));
            continue;
        }
        // Runs the module's code while the mutex is held. A call back into the node system works
        // because the mutex is recursive.
        Result<Data> value = r.create();
        if (value.IsError()) {
            keep(value.GetError());
            continue;
        }
        // Replacing is off, so an entry that is already there wins over the module's. The last
        // argument marks the entry as declared, which is how RevokeLocked recognises it.
        Result<Registration> entry = InsertLocked(r.registryId, r.entryId, std::move(*value), false, true);
        if (entry.IsError()) {
            keep(entry.GetError());
            continue;
        }
        record.entries.push_back({r.registryId, r.entryId});
        // Reached after a successful insertion, so the graphs are not told of a template that the
        // registry refused.
        if (r.registryId.GetString() == registry::kBuiltinNodes)
            templates.push_back(r.entryId);
        if (r.registryId.GetString() == registry::kMaterialNodeSpaces)
            spaces.push_back(r.entryId);
    }
    if (first.IsError())
        return first;
    return {};
}

void NodeSystemImpl::RevokeLocked(const std::string& moduleId)
{
    auto it = m_modules.find(moduleId);
    if (it == m_modules.end())
        return;
    ModuleRecord& record = it->second;
    // Entries first: their values may be objects of the module's classes.
    for (auto e = record.entries.rbegin(); e != record.entries.rend(); ++e) {
        // The entries are walked from the last to the first. One that a caller has since replaced
        // through InsertRegistryEntry is no longer marked as declared, so it survives the module.
        auto reg = m_registries.find(e->first);
        if (reg == m_registries.end())
            continue;
        auto& list = reg->second;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const RegistryValue& v) { return v.declared && v.id == e->second; }),
                   list.end());
        if (list.empty())
            m_registries.erase(reg);
    }
    // Objects go before the classes they were made from, and classes before their components, the
    // reverse of the order in which PublishLocked entered them.
    for (const Id& id : record.objects)
        m_objects.erase(id);
    m_functions.erase(std::remove_if(m_functions.begin(), m_functions.end(),
                                     [&](const auto& p) { return p.first == moduleId; }),
                      m_functions.end());
    for (const Id& id : record.classes)
        m_classes.erase(id);
    for (const Id& id : record.dataTypes)
        m_dataTypes.erase(id);
    for (const Id& id : record.components)
        m_components.erase(id);
    // Comes last because record is a reference into this map element and would dangle after the
    // erase.
    m_modules.erase(it);
}

void NodeSystemImpl::RevokeModuleDeclarations(const std::string& moduleId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    RevokeLocked(moduleId);
}

void NodeSystemImpl::RevokeModulesLoadedFrom(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Collected first, since RevokeLocked erases from m_modules and would invalidate an iterator
    // that is still walking it. An empty path matches nothing, or else modules without a recorded
    // file would go too.
    std::vector<std::string> ids;
    for (const auto& [id, record] : m_modules)
        if (!path.empty() && record.loadedFrom == path)
            ids.push_back(id);
    for (const std::string& id : ids)
        RevokeLocked(id);
}

Url NodeSystemImpl::GetModuleFolderUrl(const std::string& moduleId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A folder set by a test wins over the place the module was loaded from, and it serves for
    // modules that were not published.
    auto f = m_moduleFolders.find(moduleId);
    if (f != m_moduleFolders.end())
        return UrlOfPath(f->second);
    auto m = m_modules.find(moduleId);
    if (m == m_modules.end() || m->second.loadedFrom.empty())
        return Url{};
    return UrlOfPath(std::filesystem::path(m->second.loadedFrom).parent_path().string());
}

// --- Classes, objects, data types -------------------------------------------------------------------

ClassRef NodeSystemImpl::FindClass(const Id& classId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_classes.find(classId);
    // Failures come back as the null class and not as an empty reference, so a caller may go on to
    // use the result, as FindDeclaredObject does with Create.
    if (it == m_classes.end())
        return NullClass();
    if (!it->second.attempted) {
        // A class whose initialiser asks for the class itself gets the null class there.
        if (it->second.resolving || !it->second.initializer)
            return NullClass();
        it->second.resolving = true;
        // Copied out of the slot because the initialiser may revoke the module, which destroys the
        // slot and the function stored in it.
        std::function<Result<ClassRef>()> initializer = it->second.initializer;
        Result<ClassRef> built = initializer();
        // The initialiser may have revoked or reset; look the slot up again.
        it = m_classes.find(classId);
        if (it == m_classes.end())
            return NullClass();
        it->second.resolving = false;
        // Set for failures as well. A class that could not be built stays the null class until its
        // module is published again or the system is reset.
        it->second.attempted = true;
        if (built.IsOk() && *built && !(*built)->IsNull())
            it->second.resolved = *built;
    }
    return it->second.resolved ? it->second.resolved : NullClass();
}

const ComponentDeclaration* NodeSystemImpl::FindComponent(const Id& componentId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The pointer leads into the map, so it holds until the component's module is revoked or the
    // system is reset. Copy what is needed beyond that.
    auto it = m_components.find(componentId);
    return it == m_components.end() ? nullptr : &it->second.second;
}

Result<ObjectRef> NodeSystemImpl::FindDeclaredObject(const Id& objectId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_objects.find(objectId);
    if (it == m_objects.end())
        return NODE_ERROR(Unresolved, "No object declared under " + objectId.GetString());
    if (!it->second.resolved) {
        // Copied because the slot may vanish while the class is resolved or the object created, as
        // both can run module code.
        const Id classId = it->second.classId;
        ClassRef cls = FindClass(classId);
        Result<ObjectRef> made = cls->Create();
        // Nothing is stored on failure, so a later call gets another attempt.
        if (made.IsError())
            return made.GetError();
        // Looked up again for the same reason: the old iterator may be invalid by now. If the
        // declaration has gone, the new object is dropped and the caller gets an error.
        it = m_objects.find(objectId);
        if (it == m_objects.end())
            return NODE_ERROR(Unresolved, "No object declared under " + objectId.GetString());
        it->second.resolved = *made;
    }
    return it->second.resolved;
}

const DataType* NodeSystemImpl::FindDataType(const Id& typeId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Built-in types are searched first. PublishLocked keeps the two maps free of common ids.
    if (auto b = m_builtinTypes.find(typeId); b != m_builtinTypes.end())
        return b->second;
    auto it = m_dataTypes.find(typeId);
    return it == m_dataTypes.end() ? nullptr : it->second.second;
}

// --- Registries ---------------------------------------------------------------------------------------

Result<Registration> NodeSystemImpl::InsertLocked(const Id& registryId, const Id& entryId, Data value, bool replace,
                                                  bool declared)
{
    if (registryId.IsEmpty() || entryId.IsEmpty())
        return NODE_ERROR(IllegalArgument, "A registry entry needs a registry id and an entry id");
    if (m_removedRegistries.count(registryId.GetString()))
        return NODE_ERROR(IllegalState, "No registry " + registryId.GetString());
    // Plays the part of a failed allocation for tests, which is why it comes without a message.
    if (m_refusedRegistries.count(registryId.GetString()))
        return Error(ErrorKind::OutOfMemory, __FILE__, __LINE__);
    // Creates the registry at its first entry. The refusal below needs an entry of the same id, so
    // it cannot leave an empty registry behind.
    std::vector<RegistryValue>& list = m_registries[registryId];
    auto it = std::find_if(list.begin(), list.end(), [&](const RegistryValue& v) { return v.id == entryId; });
    if (it != list.end() && !replace)
        return NODE_ERROR(IllegalArgument,
                          "Registry " + registryId.GetString() + " already holds " + entryId.GetString());
    // A replacement gets a new serial too. If an entry was made with serial 5 and then replaced
    // under 6, releasing the first handle looks for 5, finds nothing and leaves the replacement
    // alone.
    const UInt64 serial = m_nextSerial++;
    if (it != list.end()) {
        // Replaced in place, so the entry keeps its position in GetRegistryEntryIds. The declared
        // flag is overwritten as well, which takes the entry out of its former module's hands.
        it->value = std::move(value);
        it->serial = serial;
        it->declared = declared;
    } else {
        list.push_back({entryId, std::move(value), serial, declared});
    }
    // A handle releases only the entry it made: a later replacement is not its to remove.
    return Registration([registryId, entryId, serial] {
        // Fetches the system through Impl instead of capturing this. The instance is not
        // destroyed, so a handle may still be released while the process ends.
        NodeSystemImpl& self = Impl();
        std::lock_guard<std::recursive_mutex> lock(self.m_mutex);
        self.EraseEntryLocked(registryId, entryId, serial);
    });
}

void NodeSystemImpl::EraseEntryLocked(const Id& registryId, const Id& entryId, UInt64 serial)
{
    auto reg = m_registries.find(registryId);
    if (reg == m_registries.end())
        return;
    auto& list = reg->second;
    // Both the id and the serial have to match. If the entry has already gone, through a
    // revocation or a reset, nothing happens.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const RegistryValue& v) { return v.id == entryId && v.serial == serial; }),
               list.end());
    if (list.empty())
        m_registries.erase(reg);
}

Result<Registration> NodeSystemImpl::InsertRegistryEntry(const Id& registryId, const Id& entryId, Data value,
                                                         bool replace)
{
    Result<Registration> r;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        r = InsertLocked(registryId, entryId, std::move(value), replace, false);
    }
    // The lock has been released by now, as in PublishModuleDeclarations. Here, though, nodes
    // waiting for the template complete at once instead of in a main-thread job, because the call
    // leaves later at false.
    if (r.IsOk()) {
        if (registryId.GetString() == registry::kBuiltinNodes)
            OnTemplateRegistered(entryId);
        else if (registryId.GetString() == registry::kMaterialNodeSpaces)
            OnNodeSpaceRegistered(entryId);
    }
    return r;
}

bool NodeSystemImpl::HasRegistry(const Id& registryId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A registry exists for any non-empty id that has not been removed, even without entries,
    // since InsertLocked creates it on demand.
    return registryId.IsPopulated() && !m_removedRegistries.count(registryId.GetString());
}

Data NodeSystemImpl::FindRegistryEntry(const Id& registryId, const Id& entryId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto reg = m_registries.find(registryId);
    if (reg == m_registries.end())
        return Data();
    for (const RegistryValue& v : reg->second)
        if (v.id == entryId)
            return v.value;
    // A missing registry and a missing entry both give empty data. Callers ask for the type they
    // expect with GetPtr, which covers these cases too.
    return Data();
}

std::vector<Id> NodeSystemImpl::GetRegistryEntryIds(const Id& registryId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Id> ids;
    auto reg = m_registries.find(registryId);
    if (reg != m_registries.end())
        for (const RegistryValue& v : reg->second)
            ids.push_back(v.id);
    return ids;
}

std::vector<std::string> NodeSystemImpl::RegistryEntryTexts(const std::string& registryId)
{
    std::vector<std::string> out;
    for (const Id& id : GetRegistryEntryIds(Id(registryId)))
        out.push_back(id.GetString());
    return out;
}

std::vector<std::string> NodeSystemImpl::PublishedModules()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [id, record] : m_modules)
        out.push_back(id);
    return out;
}

DescriptionProcessorFactory NodeSystemImpl::FindDescriptionProcessorFactory(const Id& factoryId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Any other factory id gives the same empty function as a refusal by a test.
    if (m_refuseFactory || factoryId.GetString() != kDescriptionProcessorFactoryId)
        return {};
    // Wraps the class test of a module in a DescriptionProcessor. Once it is registered under its
    // id, BuildNodeFromDescription uses the test to decide whether a description may serve a node
    // system. A missing test is refused here, before it could be registered.
    return [](DescriptionProcessorFunc isOwnClass) -> Result<Data> {
        if (!isOwnClass)
            return NODE_ERROR(IllegalArgument, "A description processor needs its class test");
        return Data(DescriptionProcessor{std::move(isOwnClass)});
    };
}

// --- Languages and description databases -----------------------------------------------------------

LanguageRef NodeSystemImpl::GetLanguage(const Id& identifier)
{
    if (identifier.IsEmpty())
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // One Language object per identifier is kept, so repeated calls return the same pointer until
    // the next reset. An unknown identifier is not an error; it gets an entry of its own.
    LanguageRef& language = m_languages[identifier.GetString()];
    if (!language)
        language = std::make_shared<const Language>(Language{identifier});
    return language;
}

LanguageRef NodeSystemImpl::GetDefaultLanguage()
{
    std::string identifier;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        identifier = m_defaultLanguage;
    }
    // Null when the default has been set to an empty text. EffectiveCategory passes that on as an
    // empty category.
    return identifier.empty() ? nullptr : GetLanguage(Id(identifier));
}

// Maps a category to its key in DescriptionFile::byCategory. The string category becomes the id of
// the given language, or of the default one, so strings asked for in "en-US" are found under
// "en-US". Other categories are returned unchanged. An empty result means there is no language to
// look under, and callers treat it as not found.
Id NodeSystemImpl::EffectiveCategory(const Id& category, const LanguageRef& language)
{
    if (category.GetString() != category::kString)
        return category;
    LanguageRef l = language ? language : GetDefaultLanguage();
    return l ? l->identifier : Id();
}

Result<void> NodeSystemImpl::RegisterDescriptionDatabaseFolder(const Id& databaseId, const Url& folder)
{
    if (databaseId.IsEmpty())
        return NODE_ERROR(IllegalArgument, "A description database needs an id");
    // Asked before the folder is looked at, so a refused registration gives the same error whether
    // or not the path exists.
    if (DatabaseRefused(databaseId, true))
        return NODE_ERROR(IllegalState, "Registration of description database " + databaseId.GetString() + " refused");
    const std::string path = PathOfUrl(folder);
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_directory(path, ec))
        return NODE_ERROR(IllegalArgument, "No description folder at \"" + folder.text + "\"");
    // The files are read without the mutex, so other threads do not wait for the disk.
    return AddFolderDatabase(databaseId, path, ReadDescriptionFolder(path));
}

// One bad file of the folder is reported and skipped; the others serve.
Result<void> NodeSystemImpl::AddFolderDatabase(const Id& databaseId, const std::string& path, FolderDescriptions read)
{
    // Reported before the test for a duplicate id, so broken files show up even when the
    // registration itself then fails.
    for (const Error& e : read.errors)
        ReportError(e);
    Database db;
    db.id = databaseId;
    db.folder = true;
    db.path = path;
    db.files = std::move(read.files);
    {
        // The test for a duplicate and the insertion share one lock, or two threads could both
        // find the id free and register it twice.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (const Database& existing : m_databases)
            if (existing.id == databaseId)
                return NODE_ERROR(IllegalArgument, "Description database " + databaseId.GetString() + " is registered");
        m_databases.push_back(std::move(db));
    }
    // Outside the lock, as the graphs hear of new templates.
    OnDescriptionsRegistered();
    return {};
}

Result<void> NodeSystemImpl::RegisterDescriptionDatabase(const Id& databaseId, const ObjectRef& database)
{
    if (databaseId.IsEmpty() || !database)
        return NODE_ERROR(IllegalArgument, "A description database needs an id and an object");
    // Later calls go to the object's methods by their number in this interface, so an object
    // without the interface has to be turned away here.
    if (!database->GetClass().GetTables().Find(Id(interfaces::kDescriptionDatabase)))
        return NODE_ERROR(IllegalArgument, "Object of class " + database->GetClass().GetId().GetString() +
                                               " is no description database");
    if (DatabaseRefused(databaseId, true))
        return NODE_ERROR(IllegalState, "Registration of description database " + databaseId.GetString() + " refused");
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (const Database& existing : m_databases)
            if (existing.id == databaseId)
                return NODE_ERROR(IllegalArgument, "Description database " + databaseId.GetString() + " is registered");
        Database db;
        db.id = databaseId;
        db.object = database;
        m_databases.push_back(std::move(db));
    }
    OnDescriptionsRegistered();
    return {};
}

Result<void> NodeSystemImpl::UnregisterDescriptionDatabase(const Id& databaseId)
{
    Database gone;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A refused database stays registered.
        if (DatabaseRefused(databaseId, false))
            return NODE_ERROR(IllegalState,
                              "Unregistration of description database " + databaseId.GetString() + " refused");
        // A folder database can be removed in this way too, including the host's own, which comes
        // back with the next reset.
        auto it = std::find_if(m_databases.begin(), m_databases.end(),
                               [&](const Database& d) { return d.id == databaseId; });
        if (it == m_databases.end())
            return NODE_ERROR(IllegalArgument, "Description database " + databaseId.GetString() + " is not registered");
        gone = std::move(*it);
        m_databases.erase(it);
    }
    // The object goes here, outside the lock.
    return {};
}

// Copies the matching databases so that callers can work without the mutex, which matters because
// an object database runs module code. The copies keep the objects alive if a database is
// unregistered meanwhile. An empty id selects all databases and counts as found even when there
// are none.
std::vector<NodeSystemImpl::Database> NodeSystemImpl::DatabasesSnapshot(const Id& databaseId, bool& found)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Database> out;
    for (const Database& d : m_databases)
        if (databaseId.IsEmpty() || d.id == databaseId)
            out.push_back(d);
    found = !out.empty() || databaseId.IsEmpty();
    return out;
}

// An empty version in the key accepts whichever version the file has. The reverse does not hold: a
// key with a version does not match a file without one.
const DescriptionFile* NodeSystemImpl::FindFile(const Database& db, const IdAndVersion& key)
{
    for (const DescriptionFile& f : db.files)
        if (f.key.id == key.id && (key.version.IsEmpty() || f.key.version == key.version))
            return &f;
    return nullptr;
}

Result<bool> NodeSystemImpl::DatabaseContains(const Database& db, const Id& category, const LanguageRef& language,
                                              const IdAndVersion& key)
{
    if (db.folder) {
        const DescriptionFile* f = FindFile(db, key);
        const Id effective = EffectiveCategory(category, language);
        // A description can be known and still not be contained, when its file lacks the category
        // or the language asked for.
        return f && !effective.IsEmpty() && f->byCategory.count(effective.GetString()) != 0;
    }
    return CallMethod<bool, const Id&, const LanguageRef&, const IdAndVersion&>(
        *db.object, interfaces::kDescriptionDatabase, interfaces::kDbContains, category, language, key);
}

Result<DescriptionDefinitionRef> NodeSystemImpl::DatabaseLoad(const Database& db, const Id& category,
                                                              const LanguageRef& language, const IdAndVersion& key)
{
    // Hands out the stored definition itself, so a change made through the returned reference is
    // seen by later readers of the database.
    if (db.folder) {
        const DescriptionFile* f = FindFile(db, key);
        const Id effective = EffectiveCategory(category, language);
        if (f && !effective.IsEmpty()) {
            auto it = f->byCategory.find(effective.GetString());
            if (it != f->byCategory.end())
                return it->second;
        }
        return NODE_ERROR(IllegalArgument, "Description " + key.id.GetString() + " (" + category.GetString() +
                                               ") is not in database " + db.id.GetString());
    }
    // The interface wants a place for this id, but the result is not used here.
    Id found;
    Result<DescriptionDefinitionRef> loaded =
        CallMethod<DescriptionDefinitionRef, const Id&, const LanguageRef&, const IdAndVersion&, Id*>(
            *db.object, interfaces::kDescriptionDatabase, interfaces::kDbLoadDescription, category, language, key,
            &found);
    // An object database may report success and still return nothing. Turning that into an error
    // lets callers use the definition without a test of their own.
    if (loaded.IsOk() && !*loaded)
        return Error(ErrorKind::NullPointer, __FILE__, __LINE__);
    return loaded;
}

Result<std::vector<IdAndVersion>> NodeSystemImpl::GetRegisteredDescriptions(const Id& databaseId, const Id& category,
                                                                           const LanguageRef& language)
{
    bool found = false;
    std::vector<Database> dbs = DatabasesSnapshot(databaseId, found);
    if (!found)
        return NODE_ERROR(IllegalArgument, "Description database " + databaseId.GetString() + " is not registered");
    // The lists are joined in the order of registration, and a description held by two databases
    // appears twice. An error from one database ends the listing instead of shortening it.
    std::vector<IdAndVersion> out;
    for (const Database& db : dbs) {
        if (db.folder) {
            const Id effective = EffectiveCategory(category, language);
            for (const DescriptionFile& f : db.files)
                if (!effective.IsEmpty() && f.byCategory.count(effective.GetString()))
                    out.push_back(f.key);
            continue;
        }
        Result<std::vector<IdAndVersion>> listed = CallMethod<std::vector<IdAndVersion>, const Id&, const LanguageRef&>(
            *db.object, interfaces::kDescriptionDatabase, interfaces::kDbGetRegisteredDescriptions, category, language);
        if (listed.IsError())
            return listed.GetError();
        out.insert(out.end(), listed->begin(), listed->end());
    }
    return out;
}

Result<DescriptionDefinitionRef> NodeSystemImpl::LoadDescription(const Id& databaseId, const Id& category,
                                                                 const LanguageRef& language, const IdAndVersion& key)
{
    bool found = false;
    std::vector<Database> dbs = DatabasesSnapshot(databaseId, found);
    if (!found)
        return NODE_ERROR(IllegalArgument, "Description database " + databaseId.GetString() + " is not registered");
    // A named database is the only one asked. front is enough because registration refuses a
    // second database with the same id.
    if (!databaseId.IsEmpty())
        return DatabaseLoad(dbs.front(), category, language, key);
    for (const Database& db : dbs) {
        // Asks first and loads second, so that an error while loading is not mistaken for a
        // missing description. If two databases hold the key, the one registered earlier answers.
        // A database that fails to answer ends the search.
        Result<bool> has = DatabaseContains(db, category, language, key);
        if (has.IsError())
            return has.GetError();
        if (*has)
            return DatabaseLoad(db, category, language, key);
    }
    return NODE_ERROR(IllegalArgument,
                      "No description " + key.id.GetString() + " (" + category.GetString() + ") is registered");
}

Result<void> NodeSystemImpl::UpdateDescriptionDatabase(const Id& databaseId, const Id& category,
                                                       const LanguageRef& language, const IdAndVersion& key,
                                                       const DescriptionDefinitionRef& description, bool write)
{
    // Changes no description: the call is recorded and can be read back through
    // kxtest::DescriptionUpdateCalls. An unknown database is still an error.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const bool known = std::any_of(m_databases.begin(), m_databases.end(),
                                   [&](const Database& d) { return d.id == databaseId; });
    if (!known)
        return NODE_ERROR(IllegalArgument, "Description database " + databaseId.GetString() + " is not registered");
    m_updateCalls.push_back({databaseId.GetString(), category.GetString(),
                             language ? language->identifier.GetString() : std::string(), key.id.GetString(),
                             key.version.GetString(), description != nullptr, write});
    return {};
}

// --- Node library -------------------------------------------------------------------------------------

Result<NodeTemplateRef> NodeSystemImpl::CreateLazyNodeTemplate(const Id& templateId,
                                                               NodeTemplate::InstantiateDelegate instantiate,
                                                               NodeTemplate::SupportsDelegate supports)
{
    if (templateId.IsEmpty() || !instantiate)
        return NODE_ERROR(IllegalArgument, "A node template needs an id and an instantiate delegate");
    // Nothing is instantiated yet; the delegate is stored for the time a node is needed. supports
    // may be empty, since only the id and the instantiate delegate are checked.
    return NodeTemplateRef(std::make_shared<const NodeTemplate>(templateId, std::move(instantiate), std::move(supports)));
}

Result<std::vector<DataDictionary>> NodeSystemImpl::ExpandedEntries(const DescriptionDefinitionRef& description,
                                                                    int depth)
{
    // The first call has depth 0, so a description that includes itself is expanded for depths 0
    // to 16 and ends with this error at 17.
    if (depth > kMaxNesting)
        return NODE_ERROR(IllegalState, "Descriptions include each other too deeply");
    std::vector<DataDictionary> out;
    for (const DataDictionary& entry : description->GetEntries()) {
        // Entries with another command, or with none, are passed on as they are; sorting them out
        // is left to the callers.
        if (IdAttr(entry, attr::kCommand).GetString() != "include") {
            out.push_back(entry);
            continue;
        }
        // The included description is named by the include attribute or, failing that, by the
        // identifier of the entry.
        Id included = IdAttr(entry, attr::kInclude);
        if (included.IsEmpty())
            included = IdAttr(entry, attr::kIdentifier);
        Result<DescriptionDefinitionRef> loaded =
            LoadDescription(Id(), Id(category::kData), nullptr, IdAndVersion{included, Id()});
        if (loaded.IsError())
            return loaded.GetError();
        Result<std::vector<DataDictionary>> inner = ExpandedEntries(*loaded, depth + 1);
        if (inner.IsError())
            return inner.GetError();
        // Inserted at the place of the include, so entries that stand after it come later in the
        // result. BuildNodeFromDescription relies on that to let a node override the ports of its
        // base.
        out.insert(out.end(), inner->begin(), inner->end());
    }
    return out;
}

Result<std::vector<PortPrototype>> NodeSystemImpl::BundleMembers(const Id& typeId, int depth)
{
    std::vector<PortPrototype> members;
    // A registered data type is a plain value and has no members, so its description is not looked
    // up.
    if (typeId.IsEmpty() || FindDataType(typeId))
        return members;
    Result<DescriptionDefinitionRef> bundle =
        LoadDescription(Id(), Id(category::kData), nullptr, IdAndVersion{typeId, Id()});
    // A type without description yet (its module not started) stays a port without members
    // until its description is registered.
    if (bundle.IsError()) {
        // Tells BuildNodeFromDescription, which compares the counter before and after, that the
        // prototype is incomplete. The counter belongs to the thread, so a build on another thread
        // does not disturb the comparison.
        ++g_awaitedBundles;
        return members;
    }
    const DataDictionary& info = (*bundle)->GetInfo();
    const std::string classification = IdAttr(info, attr::kClassificationInfo).GetString();
    // Other descriptions are no bundles, and dynamic bundles have no fixed members, so both give a
    // port without children.
    if ((classification != "portbundle" && classification != "bundle") || BoolAttr(info, kDynamicBundleInfo))
        return members;
    // Depth counts bundles within bundles along the calls between MakePort and this method, so a
    // bundle that contains itself ends here.
    if (depth > kMaxNesting)
        return NODE_ERROR(IllegalState, "Port bundle " + typeId.GetString() + " nests too deeply");
    // Starts at 0 because includes are counted apart from the nesting of bundles.
    Result<std::vector<DataDictionary>> entries = ExpandedEntries(*bundle, 0);
    if (entries.IsError())
        return entries.GetError();
    for (const DataDictionary& entry : *entries) {
        if (IdAttr(entry, attr::kCommand).GetString() != "attribute")
            continue;
        const std::string c = IdAttr(entry, attr::kPortClassification).GetString();
        // A member without a classification counts as a port here. On the top level
        // BuildNodeFromDescription treats such an entry as an attribute of the node instead.
        if (!c.empty() && c != "input" && c != "output")
            continue;
        Result<PortPrototype> member = MakePort(entry, depth + 1);
        if (member.IsError())
            return member.GetError();
        members.push_back(std::move(*member));
    }
    return members;
}

Result<PortPrototype> NodeSystemImpl::MakePort(const DataDictionary& entry, int depth)
{
    PortPrototype port;
    port.id = IdAttr(entry, attr::kIdentifier);
    if (port.id.IsEmpty())
        return NODE_ERROR(IllegalArgument, "A port entry has no identifier");
    port.dataType = IdAttr(entry, attr::kDataType);
    port.defaultValue = entry.Get(Id(attr::kDefaultValue));
    // Keeps the complete entry on the port, including what was read into the fields above, so that
    // readers can reach attributes this method does not know.
    port.attributes = entry;
    port.variadic = BoolAttr(entry, attr::kIsVariadic);
    Result<std::vector<PortPrototype>> members = BundleMembers(port.dataType, depth);
    if (members.IsError())
        return members.GetError();
    if (!port.variadic) {
        port.children = std::move(*members);
        return port;
    }
    // A variadic port: its template child "#" and the first instances "_0", "_1", ….
    PortPrototype element;
    element.id = Id("#");
    element.dataType = port.dataType;
    element.defaultValue = port.defaultValue;
    element.children = std::move(*members);
    // With no count given there are two instances, so the children are "#", "_0" and "_1", the
    // last two with insert indices 1 and 2.
    Int64 count = entry.GetOr<Int64>(Id(kVariadicCount), 2);
    // A count of -3 becomes 0 and leaves the template child alone. The upper bound keeps a wrong
    // description from building a huge port.
    count = std::clamp<Int64>(count, 0, 1024);
    port.children.push_back(element);
    for (Int64 i = 0; i < count; ++i) {
        // Copies the template child with its members, so instances start out alike and then differ
        // in id and insert index. The attributes of the entry stay on the variadic port itself.
        PortPrototype instance = element;
        instance.id = GetNumberedId(i);
        (void)instance.attributes.Set(Id(graphattr::kInsertIndex), Data(Int64(i + 1)));
        port.children.push_back(std::move(instance));
    }
    return port;
}

// Builds the ports and attributes of a node from its description, whichever database holds it.
// Includes are expanded first, then the entries are sorted into inputs, outputs and node
// attributes, and a finalizer registered for the description has the last word.
Result<NodePrototypeRef> NodeSystemImpl::BuildNodeFromDescription(const IdAndVersion& key,
                                                                  const ObjectRef& nodeSystemClass)
{
    Result<DescriptionDefinitionRef> description = LoadDescription(Id(), Id(category::kData), nullptr, key);
    if (description.IsError())
        return description.GetError();
    const Id processorId = IdAttr((*description)->GetInfo(), attr::kProcessorInfo);
    // Descriptions without a processor are the host's own and serve every node system.
    if (processorId.IsPopulated()) {
        Data entry = FindRegistryEntry(Id(registry::kDescriptionProcessors), processorId);
        const DescriptionProcessor* processor = entry.GetPtr<DescriptionProcessor>();
        // A description that names a processor needs a node system class that the processor
        // accepts. Building without a class, as LoadTemplate does for the host's nodes, therefore
        // works just for descriptions that name none.
        if (!processor || !processor->accepts || !nodeSystemClass || !processor->accepts(nodeSystemClass))
            return NODE_ERROR(Unresolved, "No description processor " + processorId.GetString() +
                                              " for the node system of description " + key.id.GetString());
    }
    Result<std::vector<DataDictionary>> entries = ExpandedEntries(*description, 0);
    if (entries.IsError())
        return entries.GetError();
    auto prototype = std::make_shared<NodePrototype>();
    prototype->assetId = key;
    // The difference is what counts, not the value. If it is 3 here and 4 after the loop, one
    // bundle had no description and awaitsBundles becomes true.
    const UInt64 awaitedBefore = g_awaitedBundles;
    for (const DataDictionary& entry : *entries) {
        if (IdAttr(entry, attr::kCommand).GetString() != "attribute")
            continue;
        const std::string classification = IdAttr(entry, attr::kPortClassification).GetString();
        if (classification == "input" || classification == "output") {
            Result<PortPrototype> port = MakePort(entry, 0);
            if (port.IsError())
                return port.GetError();
            // Inputs and outputs are searched separately, so an input and an output may share an
            // id.
            std::vector<PortPrototype>& list = classification == "input" ? prototype->inputs : prototype->outputs;
            // A later entry of the same port (a node over its base) replaces the earlier one.
            auto same = std::find_if(list.begin(), list.end(), [&](const PortPrototype& p) { return p.id == port->id; });
            if (same != list.end())
                *same = std::move(*port);
            else
                list.push_back(std::move(*port));
            continue;
        }
        // What is neither input nor output is an attribute of the node itself. Without an
        // identifier or a default value there is nothing to store, and the entry is passed over.
        const Id attribute = IdAttr(entry, attr::kIdentifier);
        const Data* value = entry.Find(Id(attr::kDefaultValue));
        if (attribute.IsPopulated() && value) {
            Result<void> set = prototype->attributes.Set(attribute, *value);
            if (set.IsError())
                return set.GetError();
        }
    }
    Data finalizer = FindRegistryEntry(Id(registry::kDescriptionFinalizers), key.id);
    // Runs after the ports and attributes are in place and may still change them. Its error fails
    // the whole build.
    if (const DescriptionFinalizer* f = finalizer.GetPtr<DescriptionFinalizer>(); f && *f) {
        Result<void> finalized = (*f)(*prototype, key.id);
        if (finalized.IsError())
            return finalized.GetError();
    }
    prototype->awaitsBundles = g_awaitedBundles != awaitedBefore;
    return NodePrototypeRef(std::move(prototype));
}

// Tries three sources in turn: a template in the registry of built-in nodes, an object in the same
// registry that acts as a template, and the host's own descriptions. A registry entry therefore
// hides a host description of the same id.
Result<NodeTemplateRef> NodeSystemImpl::LoadTemplate(const Id& repositoryId, const Id& templateId)
{
    if (repositoryId.GetString() != kBuiltinRepositoryId)
        return NODE_ERROR(IllegalArgument, "Unknown node repository " + repositoryId.GetString());
    Data entry = FindRegistryEntry(Id(registry::kBuiltinNodes), templateId);
    if (const NodeTemplateRef* t = entry.GetPtr<NodeTemplateRef>(); t && *t)
        return *t;
    // An object whose class is a node template of its own: its nodes are made for their
    // template arguments.
    if (const ObjectRef* o = entry.GetPtr<ObjectRef>(); o && *o) {
        // The two delegates below capture this reference, which keeps the object alive as long as
        // the template exists, even after its registry entry has gone. Such templates are not
        // cached, so each call makes a new one.
        ObjectRef object = *o;
        if (!object->GetClass().GetTables().Find(Id(interfaces::kNodeTemplate)))
            return NODE_ERROR(IllegalArgument, "Built-in node " + templateId.GetString() + " is no node template");
        NodeTemplate::ParametricDelegate instantiate = [object](InstantiationContext* context,
                                                                const DataDictionary& arguments) {
            return CallMethodAs<interfaces::TemplateInstantiateFn>(*object, interfaces::kNodeTemplate,
                                                                   interfaces::kTemplateInstantiate, context, arguments);
        };
        NodeTemplate::SupportsDelegate supports = [object](const ObjectRef& nodeSystemClass) {
            return CallMethodAs<interfaces::TemplateSupportsFn>(*object, interfaces::kNodeTemplate,
                                                                interfaces::kTemplateSupports, nodeSystemClass);
        };
        return NodeTemplateRef(std::make_shared<const NodeTemplate>(templateId, std::move(instantiate), std::move(supports)));
    }
    {
        // Just the templates made from the host's descriptions are kept here. The mutex is
        // released before the description is loaded, so two threads may both make a template; they
        // do the same work, and the later one stays in the map.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (auto it = m_hostTemplates.find(templateId); it != m_hostTemplates.end())
            return it->second;
    }
    const IdAndVersion key{templateId, Id()};
    Result<DescriptionDefinitionRef> description =
        LoadDescription(Id(kHostDatabaseId), Id(category::kData), nullptr, key);
    // Bundles and other descriptions of the host database are not nodes and give the same error as
    // an unknown id.
    if (description.IsError() ||
        IdAttr((*description)->GetInfo(), attr::kClassificationInfo).GetString() != "node")
        return NODE_ERROR(IllegalArgument, "No node template " + templateId.GetString() + " in the built-in repository");
    // The ports are built when the template is instantiated, not now. The delegate passes no node
    // system class and therefore relies on a description without a processor.
    Result<NodeTemplateRef> made = CreateLazyNodeTemplate(
        templateId, [key] { return Impl().BuildNodeFromDescription(key, nullptr); },
        [](const ObjectRef&) -> Result<bool> { return true; });
    if (made.IsError())
        return made;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_hostTemplates[templateId] = *made;
    return made;
}

Result<DataDictionary> NodeSystemImpl::LoadNodeSpaceDescription(const Id& descriptionId)
{
    Result<DescriptionDefinitionRef> description =
        LoadDescription(Id(), Id(category::kData), nullptr, IdAndVersion{descriptionId, Id()});
    if (description.IsError())
        return description.GetError();
    // A copy, so the attributes set below do not reach the definition held by the database. An
    // entry with the same id as an info attribute replaces its value.
    DataDictionary data = (*description)->GetInfo();
    Result<std::vector<DataDictionary>> entries = ExpandedEntries(*description, 0);
    if (entries.IsError())
        return entries.GetError();
    for (const DataDictionary& entry : *entries) {
        if (IdAttr(entry, attr::kCommand).GetString() != "attribute")
            continue;
        const Id id = IdAttr(entry, attr::kIdentifier);
        const Data* value = entry.Find(Id(attr::kDefaultValue));
        if (id.IsPopulated() && value) {
            Result<void> set = data.Set(id, *value);
            if (set.IsError())
                return set.GetError();
        }
    }
    return data;
}

// --- Description expressions ---------------------------------------------------------------------

Result<Data> NodeSystemImpl::EvaluateDescriptionExpression(const std::string& expression, const Id& nodeId,
                                                           const GetValueDelegate& getValue)
{
    std::string text = expression;
    const std::string placeholder = "$NODEID$";
    // The search goes on behind the inserted id. Otherwise an id that contains the placeholder
    // itself would be replaced without end.
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
        text.replace(at, placeholder.size(), nodeId.GetString());
        at += nodeId.GetLength();
    }
    Result<ParsedExpression> parsed = ParseExpression(text);
    if (parsed.IsError())
        return parsed.GetError();
    DescriptionFunctionDeclaration function;
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (const auto& [module, f] : m_functions) {
            const std::string& id = f.id.GetString();
            const std::string name = id.substr(0, id.find('@'));
            // A function whose id is "f@x" answers to "f" and to its full id. The number of
            // arguments has to fit as well, which lets functions share a name. If several fit, the
            // one published first is taken.
            if ((name == parsed->name || id == parsed->name) && f.parameters.size() == parsed->arguments.size()) {
                // Copied so that the function can be called after the mutex is released, even if
                // its module is revoked from the table meanwhile.
                function = f;
                found = true;
                break;
            }
        }
    }
    if (!found)
        return NODE_ERROR(Unresolved, "No description function " + parsed->name + " with " +
                                          std::to_string(parsed->arguments.size()) + " parameter(s)");
    DescriptionFunctionArguments args;
    for (size_t i = 0; i < parsed->arguments.size(); ++i) {
        const ExpressionArgument& a = parsed->arguments[i];
        // This bare word marks the place of the delegate. It fills a parameter, and so counts in
        // the match above, but adds nothing to values: f(1; getvaluedelegate; 2) passes two values
        // and the delegate.
        if (a.kind == ExpressionArgument::Word && a.text == "getvaluedelegate") {
            if (!getValue)
                return NODE_ERROR(IllegalArgument, "The expression needs a get-value delegate: " + expression);
            args.getValue = getValue;
            continue;
        }
        // The index is within range because the function was chosen for having as many parameters
        // as the expression has arguments.
        Result<Data> value = TypedArgument(a, function.parameters[i]);
        if (value.IsError())
            return value.GetError();
        args.values.push_back(std::move(*value));
    }
    return function.invoke(function.function, args);
}

// --- Main thread and console -----------------------------------------------------------------------

Result<void> NodeSystemImpl::EnqueueMainThreadJob(std::function<void()> job)
{
    if (!job)
        return NODE_ERROR(IllegalArgument, "An empty main-thread job");
    std::lock_guard<std::mutex> lock(m_jobMutex);
    // Lets tests see how callers cope when no job can be queued. Jobs queued before the refusal
    // still run.
    if (m_refuseJobs)
        return Error(ErrorKind::OutOfMemory, __FILE__, __LINE__);
    m_jobs.push_back(std::move(job));
    return {};
}

size_t NodeSystemImpl::RunMainThreadJobs()
{
    size_t ran = 0;
    for (;;) {
        // Jobs are taken one at a time and run without the lock, so a job may queue another one.
        // That one still runs in the same call, which returns when the queue is empty.
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(m_jobMutex);
            if (m_jobs.empty())
                return ran;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
        ++ran;
    }
}

void NodeSystemImpl::ReportError(const Error& error)
{
    // A result without an error may be passed in as it is; it is neither recorded nor printed.
    if (!error.IsError())
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_reported.push_back({error.GetKindId(), error.GetMessage(), error.GetFile(), error.GetLine()});
        // The host breaks into an attached debugger here; this host counts the breaks.
        ++m_breaks;
    }
    // The text goes to the console after the lock has been released, so the console is not called
    // with the mutex held.
    const std::string text = error.ToString();
    Runtime().ConsolePrint(HostString(text.c_str(), Int64(text.size())), CONSOLE_CRITICAL);
}

} // namespace

zentor::NodeSystemHost& HostNodeSystem()
{
    return Impl();
}

void SetLoadingModule(const std::string& modulePath)
{
    Impl().SetLoadingModule(modulePath);
}

void RevokeModulesLoadedFrom(const std::string& modulePath)
{
    Impl().RevokeModulesLoadedFrom(modulePath);
}

size_t RunMainThreadJobs()
{
    return Impl().RunMainThreadJobs();
}

Id GetNumberedId(Int64 index)
{
    // The qualification matters: the plain name would find this function and recurse.
    return zentor::GetNumberedId(index);
}

} // namespace kxhost::nodes

// The first call creates and installs the system through Impl. Later calls return the same one,
// also after a reset, which changes its content but not its address.
zentor::NodeSystemHost* kxhost::HostRuntime::NodeSystem()
{
    return &nodes::HostNodeSystem();
}

// --- Test API -----------------------------------------------------------------------------------------

namespace kxtest {

using kxhost::nodes::Impl;

// The graphs come second because the reset registers the host's descriptions, which can call
// OnDescriptionsRegistered while graph work is still pending. What is pending is forgotten after
// that.
void ResetNodeSystem()
{
    Impl().Reset();
    kxhost::nodes::ResetGraphs();
    kxhost::nodes::ClearNodeAddRefusals();
}

std::string NodeSystemLeftovers()
{
    return Impl().Leftovers();
}

void SetDefaultLanguage(const std::string& identifier)
{
    Impl().SetDefaultLanguage(identifier);
}

size_t RunMainThreadJobs()
{
    return Impl().RunMainThreadJobs();
}

size_t PendingMainThreadJobs()
{
    return Impl().PendingJobs();
}

void SetModuleFolder(const std::string& moduleId, const std::string& folder)
{
    Impl().SetModuleFolder(moduleId, folder);
}

void RefuseRegistryInserts(const std::string& registryId)
{
    Impl().RefuseRegistryInserts(registryId);
}

void RemoveRegistry(const std::string& registryId)
{
    Impl().RemoveRegistry(registryId);
}

void RefuseDescriptionDatabaseRegistration(const std::string& databaseId)
{
    Impl().RefuseDatabase(databaseId, true);
}

void RefuseDescriptionDatabaseUnregistration(const std::string& databaseId)
{
    Impl().RefuseDatabase(databaseId, false);
}

void RefuseNodeAdds(const std::string& templateId, bool refuse)
{
    kxhost::nodes::RefuseNodeAdds(templateId, refuse);
}

void RefuseMainThreadJobs(bool refuse)
{
    Impl().RefuseJobs(refuse);
}

void RefuseDescriptionProcessorFactory(bool refuse)
{
    Impl().RefuseFactory(refuse);
}

std::vector<std::string> RegistryEntryIds(const std::string& registryId)
{
    return Impl().RegistryEntryTexts(registryId);
}

std::vector<std::string> PublishedModules()
{
    return Impl().PublishedModules();
}

std::vector<ReportedError> ReportedErrors()
{
    return Impl().Reported();
}

size_t DebuggerBreaks()
{
    return Impl().Breaks();
}

std::vector<DescriptionUpdateCall> DescriptionUpdateCalls()
{
    return Impl().UpdateCalls();
}

Result<std::string> DataToJsonText(const Data& value, bool documentStrings)
{
    using kxhost::nodes::JsonStrings;
    // Uses the checked form, so a value without a JSON form gives an error here and not the text
    // null.
    Result<Json::Value> json =
        kxhost::nodes::DataToJsonChecked(value, documentStrings ? JsonStrings::Text : JsonStrings::Ids);
    if (json.IsError())
        return json.GetError();
    return kxhost::nodes::WriteJson(*json);
}

Result<Data> DataFromJsonText(const std::string& text, bool documentStrings)
{
    using kxhost::nodes::JsonStrings;
    Json::Value json;
    std::string error;
    // Text that is no JSON fails here with the parser's message. JSON that describes no valid
    // value fails in DataFromJson, so the wording of the error tells the two apart.
    if (!kxhost::nodes::ParseJson(text, json, error))
        return Error(ErrorKind::IllegalArgument, __FILE__, __LINE__, "@" + error);
    return kxhost::nodes::DataFromJson(json, documentStrings ? JsonStrings::Text : JsonStrings::Ids);
}

namespace {

Result<ObjectRef> FindConversion(const Id& guiTypeId)
{
    Data entry = Impl().FindRegistryEntry(Id(registry::kUiConversions), guiTypeId);
    const ObjectRef* object = entry.GetPtr<ObjectRef>();
    // An entry that holds something other than an object is reported like a missing one, so
    // callers can use the returned reference without a test.
    if (!object || !*object)
        return Error(ErrorKind::Unresolved, __FILE__, __LINE__,
                     "@No UI conversion registered for " + guiTypeId.GetString());
    return *object;
}

} // namespace

// Finds the conversion registered for the GUI type named in gui and lets it describe the
// parameter. The three functions here share this route through FindConversion and differ in the
// method they call. The types listed for CallMethod have to match the interface method in number
// and order.
Result<void> CreateClassicParameter(ParameterDescription& description, const DataDictionary& data,
                                    const DataDictionary& gui, const DescriptionId& parameterId,
                                    const DescriptionId& groupId, UiConversionMap& map,
                                    const std::vector<Id>& parentPath, const UiSettingsFiller& settingsFiller)
{
    // A gui dictionary without a GUI type gives the empty id, for which no conversion can be
    // registered, so the call ends with an error.
    Result<ObjectRef> conversion = FindConversion(kxhost::nodes::IdAttr(gui, attr::kGuiTypeId));
    if (conversion.IsError())
        return conversion.GetError();
    // The host's filler when the caller has none: nothing to add.
    const UiSettingsFiller filler = settingsFiller ? settingsFiller : [](BaseContainer&) { return Result<void>(); };
    return CallMethod<void, ParameterDescription&, const DataDictionary&, const DataDictionary&,
                      const DescriptionId&, const DescriptionId&, const UiSettingsFiller&, UiConversionMap&,
                      const std::vector<Id>&>(**conversion, interfaces::kUiConversion,
                                              interfaces::kUiCreateDescriptionParameter, description, data, gui,
                                              parameterId, groupId, filler, map, parentPath);
}

Result<void> ConvertToClassicValue(const Id& guiTypeId, HostVariant& classicValue, const Data& nodeValue)
{
    Result<ObjectRef> conversion = FindConversion(guiTypeId);
    if (conversion.IsError())
        return conversion.GetError();
    // The result is written to classicValue by the conversion, while the return value tells of
    // success or failure alone.
    return CallMethod<void, HostVariant&, const Data&>(**conversion, interfaces::kUiConversion,
                                                       interfaces::kUiConvertToHostValue, classicValue, nodeValue);
}

Result<Data> ConvertFromClassicValue(const Id& guiTypeId, const HostVariant& classicValue)
{
    Result<ObjectRef> conversion = FindConversion(guiTypeId);
    if (conversion.IsError())
        return conversion.GetError();
    // The reverse direction: here the converted value is the return value itself.
    return CallMethod<Data, const HostVariant&>(**conversion, interfaces::kUiConversion,
                                                interfaces::kUiConvertFromHostValue, classicValue);
}

} // namespace kxtest
