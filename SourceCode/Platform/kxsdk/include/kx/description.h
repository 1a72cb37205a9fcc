// An element's parameter description: its parameters in layout order, each with its parent group
// and a settings container. The host builds one per element; plug-ins edit it while it is built.
#pragma once
#include "kx/values.h"

#include <optional>

// The root group of every description.
constexpr Int32 DESCID_ROOT = 1000491;
// The group of the user data an element carries: its elements are (DESCID_USERDATA, n).
constexpr Int32 DESCID_USERDATA = 700;

// Entries of a parameter's settings container.
enum : Int32 {
    DESC_NAME = 1,
    DESC_SHORT_NAME = 2,    // text: the label of a button
    DESC_DEFAULT = 3,       // the parameter's default value
    DESC_STEP = 9,          // float: the step of a number field or slider
    DESC_ANIMATE = 10,      // bool: the parameter can be animated (true when absent)
    DESC_CYCLE = 14,        // sub-container: the drop-down choices, one entry per choice value
    DESC_HIDE = 15,         // bool: not shown
    DESC_LAYOUTFLAG = 16,   // bool: a layout switch of the attribute manager
    DESC_ELEMENTKIND = 21,  // integer: how the attribute manager shows the parameter
    DESC_CUSTOMGUI = 21,    // the same entry when it names a custom GUI
    DESC_GROUPSCALE = 22,   // present on layout-only elements
    DESC_MAXSLIDER = 28,    // float: the slider's maximum
    DESC_COMMANDID = 35,    // present on buttons that send a command
};

// Element kinds that show something but hold no value.
enum : Int32 {
    DESCKIND_BUTTON = 8,
    DESCKIND_SEPARATOR = 11,
    DESCKIND_STATICTEXT = 12,
    DESCKIND_POPUP = 13,
};
// The element kind of a vector shown as a colour.
constexpr Int32 DESCKIND_COLOR = 1000492;

class ParameterDescription {
public:
    struct Entry {
        DescriptionId id;
        DescriptionId group;
        BaseContainer settings;
    };

    // Adds a parameter at the end; false when one with the id is already there.
    bool AddParameter(const DescriptionId& id, const BaseContainer& settings,
                      const DescriptionId& group = DescriptionId(DESCID_ROOT));
    // The settings of the parameter whose levels match the id (the host's level test), or null.
    BaseContainer* FindParameter(const DescriptionId& id);
    const BaseContainer* FindParameter(const DescriptionId& id) const;
    // The parent group of that parameter; false when it is not there.
    bool GetParameterGroup(const DescriptionId& id, DescriptionId& group) const;

    Int32 GetCount() const { return Int32(m_entries.size()); }
    const Entry& GetEntry(Int32 index) const { return m_entries[size_t(index)]; }
    Entry& GetEntry(Int32 index) { return m_entries[size_t(index)]; }

    // Walks the parameters in order: begin, then next until it answers null, then end.
    using Iterator = Int32;
    Iterator IterateBegin() const { return 0; }
    const BaseContainer* IterateNext(Iterator& it, DescriptionId& id, DescriptionId& group) const;
    void IterateEnd(Iterator& it) const { it = GetCount(); }

    // The group just below the root that holds the parameter (defined by the plug-in's
    // description helpers, which are the only callers).
    static bool FindTopGroup(const ParameterDescription* description, Int32 id, Int32& group);

    // The host may ask for the description of one element only (the attribute manager refreshing
    // one parameter): the id it asks for, or null when it asks for all of them. A builder may then
    // leave out every element whose id is not a leading part of this one.
    const DescriptionId* GetSingleId() const { return m_single ? &*m_single : nullptr; }
    void SetSingleId(const DescriptionId& id) { m_single = id; }

private:
    std::vector<Entry> m_entries;
    std::optional<DescriptionId> m_single;
};

// Message 19 to an element: a parameter of it was set; data: the DescriptionId of the parameter.
constexpr Int32 MSG_DESCRIPTION_VALUE_SET = 19;
// Message 20 to an element after the attribute manager wrote one of its parameters: the element
// makes its values consistent; no data.
constexpr Int32 MSG_DESCRIPTION_VALIDATE = 20;
// Message 300001046 to an element: a popup button of its description (a button whose description
// names a popup) asks for its entries (chosen 0; the element fills menu with id -> text) or
// reports the chosen entry.
constexpr Int32 MSG_DESCRIPTION_POPUP = 300001046;
struct DescriptionPopup {
    DescriptionId id;
    Int32 chosen = 0;
    BaseContainer* menu = nullptr;
};
