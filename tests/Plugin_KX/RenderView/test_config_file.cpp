// The INI-style settings library: header and value-line rules, case-free lookup, escapes, abort
// on and off with one sink text, number forms, the rising modified flag, and a written tree as
// Python's configparser reads it.
#include "RenderView/ConfigFile.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The sink is a plain function with a user pointer, so Write is static and casts the pointer back.
// One entry is one call of the sink, which lets the tests check that several messages arrive as a
// single text.
struct Capture {
    std::vector<std::string> texts;
    static void Write(void* user, const std::string& text) { static_cast<Capture*>(user)->texts.push_back(text); }
};

struct ReadResult {
    bool ok;
    std::vector<std::string> log;
};

// The values land in the caller's root and outlive the ConfigFile made here. The log is copied as
// soon as Read is done, so messages must reach the sink before it returns.
ReadResult ReadText(ConfigGroup& root, const std::string& text, bool abort = true)
{
    Capture capture;
    ConfigFile file(&root, &Capture::Write, &capture);
    file.SetAbortOnError(abort);
    std::istringstream in(text);
    const bool ok = file.Read(in);
    return {ok, capture.texts};
}

// The result and the log are optional; a caller that only compares the text passes neither.
std::string WriteText(ConfigGroup& root, bool* ok = nullptr, std::vector<std::string>* log = nullptr)
{
    Capture capture;
    ConfigFile file(&root, &Capture::Write, &capture);
    std::ostringstream out;
    const bool result = file.Write(out);
    if (ok)
        *ok = result;
    if (log)
        *log = capture.texts;
    return out.str();
}

TEST(ConfigFile, GroupHeaders)
{
    // A null error marks a header that must be accepted. Dotted parts may begin with a letter or
    // with an underscore followed by a letter, but not with a digit.
    const struct {
        const char* header;
        const char* error;
    } cases[] = {
        {"[]", "Line 1: Invalid group identifier ''"},
        {"[a.]", "Line 1: Invalid group identifier 'a.'"},
        {"[.a]", "Line 1: Invalid group identifier '.a'"},
        {"[a..b]", "Line 1: Invalid group identifier 'a..b'"},
        {"[1a]", "Line 1: Invalid group identifier '1a'"},
        {"[_1]", "Line 1: Invalid group identifier '_1'"},
        {"[a", "Line 1: Syntax error: missing ']'?"},
        {"[a1._x.b_2]", nullptr},
        {"[A.b]  ", nullptr},
    };
    for (const auto& c : cases) {
        ConfigGroup root;
        const ReadResult r = ReadText(root, std::string(c.header) + "\nv = 1\n");
        if (!c.error) {
            EXPECT_TRUE(r.ok) << c.header;
            EXPECT_TRUE(r.log.empty()) << c.header;
            continue;
        }
        EXPECT_FALSE(r.ok) << c.header;
        ASSERT_EQ(r.log.size(), 1u) << c.header;
        // Messages are joined without a separator, and the abort notice is part of the same text.
        EXPECT_EQ(r.log[0], std::string(c.error) + "Aborted reading configuration due to errors") << c.header;
        // A rejected path leaves nothing behind: even the valid first part of "a..b" does not
        // become a group.
        EXPECT_TRUE(root.Groups().empty()) << c.header;
    }
    ConfigGroup root;
    ASSERT_TRUE(ReadText(root, "[a1._x.b_2]\nv = 1\n").ok);
    // Each dotted part becomes a nested group, found here in the other letter case. Three steps up
    // from the innermost one lead back to the root.
    ConfigGroup* b = root.FindGroup("A1")->FindGroup("_X")->FindGroup("B_2");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->FindValue("v")->GetInt(), 1);
    EXPECT_EQ(b->Parent()->Parent()->Parent(), &root);
}

TEST(ConfigFile, ValueLines)
{
    // A null name means that no value may be stored. The line is split at the first '=', so "x =
    // a=b" gives "a=b"; spaces around the value are dropped, but leading spaces count as part of
    // the name and make it invalid.
    const struct {
        const char* line;
        const char* name;
        const char* value;
        const char* error;
    } cases[] = {
        {"name=value", "name", "value", nullptr},
        {"name = value", "name", "value", nullptr},
        {"name   =   value  ", "name", "value", nullptr},
        {"  name = value", nullptr, nullptr, "Line 1: Invalid identifier '  name'"},
        {"x = a=b", "x", "a=b", nullptr},
        {"x =", "x", "", nullptr},
        {"= 3", nullptr, nullptr, "Line 1: Invalid identifier ''"},
        {"1x = 3", nullptr, nullptr, "Line 1: Invalid identifier '1x'"},
        {"novalue", nullptr, nullptr, "Line 1: Expected '='"},
        {"t = a\\tb\\nc\\fd\\re\\\\f", "t", "a\tb\nc\fd\re\\f", nullptr},
        {"# comment = no", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        ConfigGroup root;
        const ReadResult r = ReadText(root, std::string(c.line) + "\n");
        EXPECT_EQ(r.ok, c.error == nullptr) << c.line;
        if (c.error) {
            ASSERT_EQ(r.log.size(), 1u) << c.line;
            EXPECT_EQ(r.log[0], std::string(c.error) + "Aborted reading configuration due to errors") << c.line;
        } else {
            EXPECT_TRUE(r.log.empty()) << c.line;
        }
        if (c.name) {
            ASSERT_NE(root.FindValue(c.name), nullptr) << c.line;
            EXPECT_EQ(root.FindValue(c.name)->GetString(), c.value) << c.line;
        } else {
            EXPECT_TRUE(root.Values().empty()) << c.line;
        }
    }

    // Unknown escapes keep both characters and are errors; a trailing backslash is only a message.
    ConfigGroup root;
    ReadResult r = ReadText(root, "a = x\\qy\nb = z\\\n", false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(root.FindValue("a")->GetString(), "x\\qy");
    EXPECT_EQ(root.FindValue("b")->GetString(), "z\\");
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0], "Line 1: Unknown escape character in stringLine 2: Unterminated escape character in string");
    ConfigGroup quiet;
    // With abort on, the trailing backslash still neither fails the read nor adds the abort
    // notice.
    r = ReadText(quiet, "b = z\\\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.log, std::vector<std::string>{"Line 1: Unterminated escape character in string"});
}

TEST(ConfigFile, CaseFreeLookupAndTheModifiedFlag)
{
    ConfigGroup root;
    // Registered before the read, this object receives the value itself: both spellings of the
    // name find it, the later 5 replaces the 3, and no second entry appears. It is destroyed
    // before the root, so it can still leave the group's map.
    ConfigInt width(&root, "Width", 0);
    ASSERT_TRUE(ReadText(root, "width = 3\nWIDTH = 5\n[Sub]\nx = 1\n[sub]\ny = 2\n").ok);
    EXPECT_EQ(width.GetInt(), 5);
    EXPECT_EQ(root.Values().size(), 1u);
    ASSERT_EQ(root.Groups().size(), 1u);
    EXPECT_EQ(root.FindGroup("SUB")->Values().size(), 2u);

    // A value the reader made sits in its group: setting it raises the flag to the root.
    root.ClearModified();
    EXPECT_FALSE(root.IsModified());
    ConfigValue* x = root.FindGroup("sub")->FindValue("X");
    x->SetString("1");
    EXPECT_FALSE(root.IsModified()) << "an unchanged value changes nothing";
    x->SetString("9");
    EXPECT_TRUE(x->IsModified());
    EXPECT_TRUE(root.FindGroup("sub")->IsModified());
    EXPECT_TRUE(root.IsModified());
    root.ClearModified();
    EXPECT_FALSE(x->IsModified());
    EXPECT_FALSE(root.FindGroup("sub")->IsModified());

    // A registered value that goes first leaves its group's map.
    {
        // The inner scope ends this value's life before the root's. Had it stayed in the map, the
        // lookup below would find a dead object.
        ConfigString temp(&root, "temp");
        EXPECT_NE(root.FindValue("temp"), nullptr);
    }
    EXPECT_EQ(root.FindValue("temp"), nullptr);
}

TEST(ConfigFile, AbortOnAndOff)
{
    const std::string text = "[a]\nnovalue\n[1b]\nignored = 1\n[c]\nv = 2\nbad line\n";
    ConfigGroup stopped;
    ReadResult r = ReadText(stopped, text, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, std::vector<std::string>{"Line 2: Expected '='Aborted reading configuration due to errors"});
    EXPECT_EQ(stopped.FindGroup("c"), nullptr);

    ConfigGroup goingOn;
    r = ReadText(goingOn, text, false);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0], "Line 2: Expected '='Line 3: Invalid group identifier '1b'Line 3: Ignoring all values until "
                        "next valid groupLine 7: Expected '='");
    EXPECT_EQ(goingOn.FindGroup("c")->FindValue("v")->GetInt(), 2);
    // Only a and c exist. The value under the bad header was dropped and not added to group a,
    // which was open before it.
    EXPECT_TRUE(goingOn.Groups().size() == 2u);
}

TEST(ConfigFile, NumberFormsAndRanges)
{
    ConfigGroup root;
    ConfigFloat f(&root, "f");
    ConfigDouble d(&root, "d");
    ConfigInt i(&root, "i");
    ConfigString s(&root, "s");
    // The text forms are short ones: 0.1f is written as 0.1 without its float error, and a third
    // keeps twelve digits.
    f.SetFloat(0.1f);
    d.SetDouble(1.0 / 3.0);
    i.SetString("99999999999");
    s.SetString("1e400");
    EXPECT_EQ(f.GetString(), "0.1");
    EXPECT_EQ(d.GetString(), "0.333333333333");
    EXPECT_EQ(i.GetInt(), INT32_MAX) << "out-of-range text clamps";
    // The integer reading stops at the 'e' and gives 1, while the float reading takes the exponent
    // and clamps to the largest float.
    EXPECT_EQ(s.GetInt(), 1);
    EXPECT_EQ(s.GetFloat(), FLT_MAX);
    i.SetDouble(-1e12);
    EXPECT_EQ(i.GetInt(), INT32_MIN);
    // Decimals are cut, not rounded: 2.9 is stored as 2.
    i.SetDouble(2.9);
    EXPECT_EQ(i.GetString(), "2");
    // Values are written in name order, not in the order of registration, which was f, d, i, s. A
    // blank line ends the block.
    EXPECT_EQ(WriteText(root), "d = 0.333333333333\nf = 0.1\ni = 2\ns = 1e400\n\n");

    // A variant takes the kind of its first set.
    ConfigVariant v;
    EXPECT_EQ(v.GetInt(), 0);
    v.SetFloat(2.5f);
    ASSERT_NE(dynamic_cast<const ConfigFloat*>(v.Value()), nullptr);
    // The variant became a float with its first set, so this text is parsed into a number and not
    // kept as a string.
    v.SetString("7.75");
    EXPECT_FLOAT_EQ(v.GetFloat(), 7.75f);
    ConfigVariant t;
    t.SetString("abc");
    ASSERT_NE(dynamic_cast<const ConfigString*>(t.Value()), nullptr);
    // The other way round, a variant that began as a string stores the number as the text "4".
    t.SetInt(4);
    EXPECT_EQ(t.GetString(), "4");
}

TEST(ConfigFile, WriteLayoutEscapesAndErrors)
{
    ConfigGroup root;
    ConfigString top(&root, "top");
    // The tab is written as an escape, but the trailing spaces are written as they are, so the
    // reader trims them off later.
    top.SetString("a\tb  ");
    ConfigGroup* outer = root.GetOrAddGroup("outer");
    ConfigGroup* inner = outer->GetOrAddGroup("inner");
    ConfigString deep(inner, "deep");
    deep.SetString("back\\slash");
    const std::string text = WriteText(root);
    // The root's values first without a header; a group with only subgroups has none either.
    EXPECT_EQ(text, "top = a\\tb  \n\n[outer.inner]\ndeep = back\\\\slash\n\n");

    ConfigGroup back;
    ASSERT_TRUE(ReadText(back, text).ok);
    EXPECT_EQ(back.FindValue("top")->GetString(), "a\tb") << "trailing spaces do not survive the reader";
    EXPECT_EQ(back.FindGroup("outer")->FindGroup("inner")->FindValue("deep")->GetString(), "back\\slash");

    ConfigGroup bad;
    // AddValue takes ownership and hands back the stored value. It accepts a name that the reader
    // would refuse, so it is the writer that has to check it.
    bad.AddValue("not a name", std::make_unique<ConfigString>())->SetString("x");
    bad.GetOrAddGroup("9lives")->AddValue("v", std::make_unique<ConfigString>());
    bool ok = true;
    std::vector<std::string> log;
    WriteText(bad, &ok, &log);
    EXPECT_FALSE(ok);
    EXPECT_EQ(log, std::vector<std::string>{"Line 1: Invalid identifier 'not a name'Aborted writing configuration due "
                                            "to errors"});
}

TEST(ConfigFile, WrittenTreeAsPythonsConfigparserReadsIt)
{
    ConfigGroup root;
    // The label holds '=' and '%' and the path holds ':', characters that configparser could take
    // for a delimiter or for interpolation.
    const std::string text = "[render]\nWidth = 640\nlabel = a = b % c\npath = /data/x: y\n"
                             "[render.aov]\nname = Beauty\n[view]\nzoom = 1.5\n";
    ASSERT_TRUE(ReadText(root, text).ok);
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "lw_config_file_test.ini";
    {
        std::ofstream out(file);
        out << WriteText(root);
    }
    // Setting optionxform to str keeps the keys' letter case, which configparser would otherwise
    // lower, and switching interpolation off leaves '%' as plain text.
    const std::string command = "python3 -c \"import configparser,sys; c=configparser.ConfigParser(interpolation=None); "
                                "c.optionxform=str; c.read(sys.argv[1]); "
                                "print('|'.join(s + ':' + ','.join(k + '=' + v for k, v in c[s].items()) for s in "
                                "c.sections()))\" '" +
                                file.string() + "'";
    std::string out;
    // If the pipe cannot be opened, the output stays empty and the comparison below fails.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[1024];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    std::filesystem::remove(file);
    // Width comes after label and path, so the sorting ignores case; by character code the capital
    // W would come first.
    EXPECT_EQ(out, "render:label=a = b % c,path=/data/x: y,Width=640|render.aov:name=Beauty|view:zoom=1.5\n");
}

} // namespace
