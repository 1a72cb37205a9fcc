// Node descriptions of the renderer's core nodes: the read-only description database the host
// queries for them, and the builder that writes one node's data, ui and string descriptions at a
// time (its port kinds write one port each).
#pragma once
#include <kx/nodes.h>
#include <lw/lwtypes.h>

#include <string>
#include <unordered_map>
#include <vector>

// The three descriptions of one node.
struct NodeDescriptionSet {
    zentor::Id nodeId;
    zentor::DescriptionDefinitionRef data;
    zentor::DescriptionDefinitionRef ui;
    zentor::DescriptionDefinitionRef strings;
};

// The component "lorvane4kx.nodes.core.module": a description database filled once at node-system
// start and only read afterwards (no lock; the host may query it from any thread).
class CoreNodeDatabase {
public:
    static constexpr const char* kId = "lorvane4kx.nodes.core.module";

    struct Key {
        zentor::Id category;
        zentor::Id id;
        zentor::Id version;
        friend bool operator==(const Key& a, const Key& b)
        {
            return a.category == b.category && a.id == b.id && a.version == b.version;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };

    zentor::Id databaseId;
    std::unordered_map<Key, zentor::DescriptionDefinitionRef, KeyHash> descriptions;
    // By language identifier, so a language is held once.
    std::unordered_map<zentor::Id, zentor::LanguageRef, zentor::IdHash> languages;

    void IdAssign(const zentor::Id& id) { databaseId = id; }
    zentor::Result<void> AddNodeDescriptions(const NodeDescriptionSet& set);
    zentor::Result<void> AddDescription(const zentor::Id& category, const zentor::IdAndVersion& key,
                                        const zentor::DescriptionDefinitionRef& description);
    // The category a query searches under: "string" becomes the language's identifier (the host's
    // default language without one; empty without either); any other category stays.
    static zentor::Id EffectiveCategory(const zentor::Id& category, const zentor::LanguageRef& language);

    // The data block of the component in an object of its class; null for another object.
    static CoreNodeDatabase* FromObject(const zentor::ObjectRef& object);
};

// The class "lorvane4kx.nodes.core.module" as the host resolves it; the null class when it cannot.
zentor::ClassRef GetCoreNodeDatabaseClassDeclaration();
// A new database object with that id; the class's error and no object when it cannot be made.
zentor::Result<zentor::ObjectRef> CreateCoreNodeDatabase(const zentor::Id& id);

// What BeginNode writes of a node.
struct NodeInfo {
    std::string id;
    HostString label;
    std::string processorId;
    std::string menuCategory;
    HostString tags;
    HostString icon;
    zentor::Id category; // interned; empty for none

    // Category and icon from the renderer's shader category code.
    void SetCategory(Int32 code);
};

struct GroupSettings {
    Int64 columns = 0;
    bool titleBar = false;
    bool openByDefault = false;
    bool showInPortList = false;
    Int32 scaleFlags = 0;
    std::string showCondition;
};

struct PortSettings {
    enum : UInt32 {
        kShownInGraph = 0x01,
        kLinkedPort = 0x02,
        kNotAnimatable = 0x04,
        kPreviewPort = 0x08,
        kInternalHidden = 0x10,
        kConverterPort = 0x20,
        kTemplateParameter = 0x40,
    };
    UInt32 flags = 0;
    Int32 scaleFlags = 0;
    std::string enableCondition;
    std::string showCondition;
};

enum PortDirection : Int32 {
    kPortInput = 0,
    kPortOutput = 1,
    kPortConstant = 2,
    kPortNone = 3, // groups, commands, separators, texts
};

struct EnumEntry {
    Int32 value = 0;
    std::string name;
    HostString label;
};

// "/" and " " become "_", then lower case (C locale).
std::string ToIdComponent(const std::string& name);
std::string JoinIdParts(const std::string& first, const std::string& second);

// Writes the descriptions of one node at a time. Failures of host operations are reported through
// the consistency check and building goes on; nothing is returned to the caller. The element
// operations are virtual so that a caller's use of them can be watched.
//
// Target mode: with `target` set (after Reset), the node is one being instantiated; each committed
// port is made on it as a real port carrying its own descriptions, and EndNode merges the node's
// descriptions into the node's own description attributes.
class NNodeBuilder {
public:
    virtual ~NNodeBuilder() = default;
    // Also detaches the target.
    void Reset();
    // For a target only the descriptions, the node id, the group path and the port counter.
    virtual void BeginNode(const NodeInfo& info);
    // Database mode: the caller stores `description` afterwards. Target mode: merged into the target.
    virtual void EndNode();

    virtual void PushGroup(Int32 kind);
    virtual void BeginGroup(const HostString& label, const GroupSettings& settings);
    virtual void PopGroup();
    virtual void ClearGroups() { groupPath.clear(); }
    std::string CurrentGroup() const { return groupPath.empty() ? std::string() : groupPath.back(); }

    virtual void AddCommand(const HostString& label, const std::string& localId, bool menu, const std::string& showCondition,
                    UInt32 flags);
    virtual void AddSeparator(const HostString& label, const std::string& showCondition);
    virtual void AddStaticText(const HostString& label, const std::string& showCondition);

    // The attributes every port has; an empty widget id or default value writes none.
    void WritePortEntries(zentor::DataDictionary& data, zentor::DataDictionary& ui, zentor::DataDictionary& strings,
                          Int32 direction, const std::string& localName, const HostString& label,
                          const PortSettings& settings, const zentor::Id& dataType, const std::string& widgetId,
                          const zentor::Data& defaultValue);
    void CommitEntries(Int32 direction, const PortSettings& settings, const zentor::DataDictionary& data,
                       const zentor::DataDictionary& ui, const zentor::DataDictionary& strings, bool withData);

    // Value ports.
    virtual void AddColorPort(Int32 direction, const std::string& localId, const HostString& label,
                      const PortSettings& settings, const float (&color)[3]);
    virtual void AddColorAlphaPort(Int32 direction, const std::string& localId, const HostString& label,
                           const PortSettings& settings, const float (&color)[4]);
    virtual void AddBoolPort(Int32 direction, const std::string& localId, const HostString& label,
                     const PortSettings& settings, bool value);
    virtual void AddStringPort(Int32 direction, const std::string& localId, const HostString& label,
                       const PortSettings& settings, const HostString* defaultText, Int32 kind, bool readOnly,
                       const std::string& optionText);
    virtual void AddUrlPort(Int32 direction, const std::string& localId, const HostString& label,
                    const PortSettings& settings, const HostString* defaultPath);
    virtual void AddLinkPort(Int32 direction, const std::string& localId, const HostString& label,
                     const PortSettings& settings, const std::vector<std::string>& acceptedTypes);
    virtual void AddMatrixPort(Int32 direction, const std::string& localId, const HostString& label,
                       const PortSettings& settings, const LWMatrix4x4& matrix);
    virtual void AddFloatPort(Int32 direction, const std::string& localId, const HostString& label,
                      const PortSettings& settings, float value, float min, float max, float softMin, float softMax,
                      float step);
    virtual void AddIntPort(Int32 direction, const std::string& localId, const HostString& label,
                    const PortSettings& settings, Int32 value, Int32 min, Int32 max, Int32 softMin, Int32 softMax,
                    Int32 step);
    virtual void AddVector3Port(Int32 direction, const std::string& localId, const HostString& label,
                        const PortSettings& settings, const float (&value)[3], const float (&min)[3],
                        const float (&max)[3], const float (&step)[3]);
    virtual void AddVector2Port(Int32 direction, const std::string& localId, const HostString& label,
                        const PortSettings& settings, const float (&value)[2], const float (&min)[2],
                        const float (&max)[2], const float (&step)[2]);

    // Choice and bundle ports.
    virtual void AddEnumPort(Int32 direction, const std::string& localId, const HostString& label,
                     const std::vector<EnumEntry>& entries, const PortSettings& settings, Int32 defaultValue);
    virtual void AddGradientPort(Int32 direction, const std::string& localId, const HostString& label,
                         const PortSettings& settings);
    virtual void AddSplinePort(Int32 direction, const std::string& localId, const HostString& label,
                       const PortSettings& settings);
    virtual void AddLinkedPort(Int32 direction, const std::string& localId, const HostString& label,
                       const zentor::Id& dataType, Int32 customGuiId, const PortSettings& settings);

    zentor::GraphNode target;
    std::string nodeIdText;
    std::vector<std::string> groupPath;
    Int64 groupCounter = 0;
    Int64 textCounter = 0;
    Int64 portCounter = 0;
    bool showGroupsInPortList = true;
    NodeDescriptionSet description;

private:
    bool WriteCommonEntry(zentor::DataDictionary& ui, zentor::DataDictionary& strings, const char* command,
                          const HostString& label, const std::string& id, const std::string& parentGroup,
                          const std::string& showCondition);
    void AddMiscEntry(const char* command, const HostString& label, const std::string& showCondition);
    // Appends a value's or command's own strings entry to the string description.
    bool AddValueString(const std::string& identifier, const HostString& label);
    // Target mode: the port of a committed data entry, made on the target with its attributes.
    bool CreateTargetPort(Int32 direction, const PortSettings& settings, const zentor::DataDictionary& data,
                          const zentor::DataDictionary& ui, const zentor::DataDictionary& strings);
};

// Target mode's port making on a node of the host's node system.
// One port of a data entry ("input" or "output"; any other classification makes none and answers
// an empty handle), found or added in the list, given its type, default and flags; a variadic
// entry gets its first instances and its template child "#", a port-bundle type its members.
zentor::Result<zentor::GraphNode> CreatePortFromEntry(const zentor::DataDictionary& entry, const zentor::GraphNode& inputs,
                                                      const zentor::GraphNode& outputs);
// A new port's type ("fixedtype"), default (kept when it has one) and flags from the entry.
zentor::Result<void> SetUpPortFromEntry(const zentor::GraphNode& port, const zentor::DataDictionary& entry);
// The member ports of a port bundle under its port, bundles inside bundles expanded the same way.
zentor::Result<void> AddBundlePorts(const std::vector<zentor::DataDictionary>& entries, const zentor::GraphNode& parent);
