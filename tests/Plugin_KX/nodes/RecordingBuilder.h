// A node builder that keeps every element call with its arguments and the group it was made in,
// and still builds, so that the group path behaves as in the real builder.
#pragma once
#include "nodes/NNodeBuilder.h"

#include <string>
#include <vector>

// Overrides in RecordingBuilder note their arguments in one of these and also call the
// NNodeBuilder method, so a test can read the calls while the node is really built. Begin fills
// the part common to all elements, Record appends it with its numbers, and some overrides complete
// the entry through the reference Record returns. One struct serves all elements, so op decides
// which fields mean something and the others keep their defaults.
struct BuilderCall {
    std::string op; // "color", "coloralpha", "vector3", "vector2", "float", "int", "enum", "bool", "matrix",
                    // "string", "url", "link", "gradient", "spline", "bundle", "group", "command",
                    // "separator", "text"
    Int32 kind = -1;
    std::string id;     // local id; for groups the group id made
    std::string label;
    std::string parent; // the current group when the call came
    // Commands fill in only showCondition; groups, separators and texts leave this at its
    // defaults.
    PortSettings settings;
    GroupSettings group;
    // Widened from float where the port takes floats, so a default of 0.1f is stored as
    // double(0.1f), which differs from 0.1.
    std::vector<double> values; // defaults, then limits and step as the operation takes them
    // Set by string ports only; -1 elsewhere.
    Int32 uiMode = -1;
    // Tells a null default text from an empty one.
    bool hasDefaultText = false;
    std::string text; // string default, option list, command's local id, bundle type, accepted types
    std::vector<EnumEntry> entries;
    UInt32 commandFlags = 0;
};

// Entries stay in call order for the builder's whole life. Port and Ops return pointers into
// calls, which the next recorded call may invalidate, so query after building is done.
class RecordingBuilder : public NNodeBuilder {
public:
    std::vector<BuilderCall> calls;

    // The first port (not a group, command or misc entry) with that local id; null when none.
    const BuilderCall* Port(const std::string& local) const
    {
        // A command may share its local id with a port, and separators and texts are recorded with
        // an empty id, so the operation has to be checked as well as the id.
        for (const BuilderCall& c : calls)
            if (c.id == local && c.op != "group" && c.op != "command" && c.op != "separator" && c.op != "text")
                return &c;
        return nullptr;
    }
    // Gives the matching entries in call order, or an empty list when the operation was never
    // used.
    std::vector<const BuilderCall*> Ops(const std::string& op) const
    {
        std::vector<const BuilderCall*> out;
        for (const BuilderCall& c : calls)
            if (c.op == op)
                out.push_back(&c);
        return out;
    }
    // Local ids (group ids for groups) in call order.
    std::vector<std::string> Sequence() const
    {
        std::vector<std::string> out;
        // A float port "x" gives "float:x"; a separator has no id and gives just "separator:".
        for (const BuilderCall& c : calls)
            out.push_back(c.op + ":" + c.id);
        return out;
    }

    void BeginGroup(const HostString& label, const GroupSettings& settings) override
    {
        // The entry is begun before the base call, while CurrentGroup is still the enclosing
        // group. Its id can be read only afterwards, when the base has made the new group.
        // Swapping the two would make the group its own parent.
        BuilderCall c = Begin("group", -1, std::string(), label, PortSettings());
        c.group = settings;
        NNodeBuilder::BeginGroup(label, settings);
        c.id = CurrentGroup();
        calls.push_back(c);
    }
    void AddCommand(const HostString& label, const std::string& localId, bool menu, const std::string& showCondition,
                    UInt32 flags) override
    {
        // kind holds the menu flag here: 1 with a menu, 0 without.
        BuilderCall c = Begin("command", menu ? 1 : 0, localId, label, PortSettings());
        c.settings.showCondition = showCondition;
        c.commandFlags = flags;
        calls.push_back(c);
        NNodeBuilder::AddCommand(label, localId, menu, showCondition, flags);
    }
    void AddSeparator(const HostString& label, const std::string& showCondition) override
    {
        // Only the label and the parent group are recorded; the show condition goes to the base
        // alone.
        calls.push_back(Begin("separator", -1, std::string(), label, PortSettings()));
        NNodeBuilder::AddSeparator(label, showCondition);
    }
    void AddStaticText(const HostString& label, const std::string& showCondition) override
    {
        calls.push_back(Begin("text", -1, std::string(), label, PortSettings()));
        NNodeBuilder::AddStaticText(label, showCondition);
    }
    void AddColorPort(Int32 d, const std::string& id, const HostString& l, const PortSettings& s,
                      const float (&color)[3]) override
    {
        Record("color", d, id, l, s, {color[0], color[1], color[2]});
        NNodeBuilder::AddColorPort(d, id, l, s, color);
    }
    void AddColorAlphaPort(Int32 d, const std::string& id, const HostString& l, const PortSettings& s,
                           const float (&color)[4]) override
    {
        Record("coloralpha", d, id, l, s, {color[0], color[1], color[2], color[3]});
        NNodeBuilder::AddColorAlphaPort(d, id, l, s, color);
    }
    void AddBoolPort(Int32 d, const std::string& id, const HostString& l, const PortSettings& s, bool value) override
    {
        // Stored as 1.0 or 0.0 so that it fits the list of numbers.
        Record("bool", d, id, l, s, {value ? 1.0 : 0.0});
        NNodeBuilder::AddBoolPort(d, id, l, s, value);
    }
    void AddStringPort(Int32 d, const std::string& id, const HostString& l, const PortSettings& s,
                       const HostString* defaultText, Int32 mode, bool readOnly, const std::string& options) override
    {
        // The reference points into calls and is used up before the base method runs, so a call
        // recorded from there could not leave it dangling.
        BuilderCall& c = Record("string", d, id, l, s, {});
        c.uiMode = mode;
        c.hasDefaultText = defaultText != nullptr;
        // Default "a" with options "x" gives "a|x", an empty default gives "|x", and a null
        // default gives "x" without the bar.
        c.text = defaultText ? defaultText->ToUtf8() + "|" + options : options;
        NNodeBuilder::AddStringPort(d, id, l, s, defaultText, mode, readOnly, options);
    }
    void AddUrlPort(Int32 d, const std::string& id, const HostString& l, const PortSettings& s,
                    const HostString* path) override
    {
        // The default path is passed on but not recorded.
        Record("url", d, id, l, s, {});
        NNodeBuilder::AddUrlPort(d, id, l, s, path);
    }
    void AddLinkPort(Int32 d, const std::string& id, const HostString& l, const PortSettings& s,
                     const std::vector<std::string>& accepted) override
    {
        BuilderCall& c = Record("link", d, id, l, s, {});
        // Each type is followed by a semicolon, the last one too: A and B give "A;B;", and an
        // empty list gives an empty text.
        for (const std::string& a : accepted)
            c.text += a + ";";
        NNodeBuilder::AddLinkPort(d, id, l, s, accepted);
    }
    void AddMatrixPort(Int32 d, const std::string& id, const HostString& l, const PortSettings& s,
                       const LWMatrix4x4& m) override
    {
        // Sixteen values row by row, so m.m[1][2] is found at index 1 * 4 + 2 = 6.
        std::vector<double> v;
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col)
                v.push_back(m.m[r][col]);
        Record("matrix", d, id, l, s, v);
        NNodeBuilder::AddMatrixPort(d, id, l, s, m);
    }
    void AddFloatPort(Int32 d, const std::string& id, const HostString& l, const PortSettings& s, float value,
                      float min, float max, float softMin, float softMax, float step) override
    {
        // Index 0 is the default, 1 and 2 the hard limits, 3 and 4 the soft limits, and 5 the
        // step.
        Record("float", d, id, l, s, {value, min, max, softMin, softMax, step});
        NNodeBuilder::AddFloatPort(d, id, l, s, value, min, max, softMin, softMax, step);
    }
    void AddIntPort(Int32 d, const std::string& id, const HostString& l, const PortSettings& s, Int32 value,
                    Int32 min, Int32 max, Int32 softMin, Int32 softMax, Int32 step) override
    {
        // The same order as for float ports. The casts are needed because a braced list refuses
        // the narrowing from integer variables to double, though a double holds every Int32
        // exactly.
        Record("int", d, id, l, s,
               {double(value), double(min), double(max), double(softMin), double(softMax), double(step)});
        NNodeBuilder::AddIntPort(d, id, l, s, value, min, max, softMin, softMax, step);
    }
    void AddVector3Port(Int32 d, const std::string& id, const HostString& l, const PortSettings& s,
                        const float (&value)[3], const float (&min)[3], const float (&max)[3],
                        const float (&step)[3]) override
    {
        // Of the limits and the step only the first component is kept: the default is at 0 to 2,
        // min at 3, max at 4 and step at 5. Limits that differ in the other components do not show
        // here.
        Record("vector3", d, id, l, s, {value[0], value[1], value[2], min[0], max[0], step[0]});
        NNodeBuilder::AddVector3Port(d, id, l, s, value, min, max, step);
    }
    void AddVector2Port(Int32 d, const std::string& id, const HostString& l, const PortSettings& s,
                        const float (&value)[2], const float (&min)[2], const float (&max)[2],
                        const float (&step)[2]) override
    {
        // As for three components, but with the default at 0 and 1, min at 2, max at 3 and step at
        // 4.
        Record("vector2", d, id, l, s, {value[0], value[1], min[0], max[0], step[0]});
        NNodeBuilder::AddVector2Port(d, id, l, s, value, min, max, step);
    }
    void AddEnumPort(Int32 d, const std::string& id, const HostString& l, const std::vector<EnumEntry>& entries,
                     const PortSettings& s, Int32 defaultValue) override
    {
        BuilderCall& c = Record("enum", d, id, l, s, {double(defaultValue)});
        c.entries = entries;
        NNodeBuilder::AddEnumPort(d, id, l, entries, s, defaultValue);
    }
    void AddGradientPort(Int32 d, const std::string& id, const HostString& l, const PortSettings& s) override
    {
        // Gradient and spline ports come without a default, so values stays empty.
        Record("gradient", d, id, l, s, {});
        NNodeBuilder::AddGradientPort(d, id, l, s);
    }
    void AddSplinePort(Int32 d, const std::string& id, const HostString& l, const PortSettings& s) override
    {
        Record("spline", d, id, l, s, {});
        NNodeBuilder::AddSplinePort(d, id, l, s);
    }
    void AddLinkedPort(Int32 d, const std::string& id, const HostString& l, const zentor::Id& dataType,
                       Int32 customGuiId, const PortSettings& s) override
    {
        // The custom GUI id goes into values[0] and the data type's id into text.
        BuilderCall& c = Record("bundle", d, id, l, s, {double(customGuiId)});
        c.text = dataType.GetString();
        NNodeBuilder::AddLinkedPort(d, id, l, dataType, customGuiId, s);
    }

private:
    // Adds nothing to calls. It reads CurrentGroup at once, so it has to run before a base call
    // that changes the group.
    BuilderCall Begin(const char* op, Int32 kind, const std::string& id, const HostString& label,
                      const PortSettings& s) const
    {
        BuilderCall c;
        c.op = op;
        c.kind = kind;
        c.id = id;
        c.label = label.ToUtf8();
        c.parent = CurrentGroup();
        c.settings = s;
        return c;
    }
    // The returned reference is good only until the next entry is added, since the vector may then
    // move its contents.
    BuilderCall& Record(const char* op, Int32 kind, const std::string& id, const HostString& label,
                        const PortSettings& s, std::vector<double> values)
    {
        calls.push_back(Begin(op, kind, id, label, s));
        calls.back().values = std::move(values);
        return calls.back();
    }
};
