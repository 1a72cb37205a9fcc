// The plug-in's Python module in the host's interpreter, in process (the interpreter runs once per
// test process, from the first test that starts it).
#include "support/PluginFixture.h"

#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "base/Utils.h"

#include <kxhost/document.h>
#include <kxhost/python.h>
#include <lw/lwshaderinfo.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using PythonModuleTest = PluginFixture;

// Message 1027123 registers the module and answers 1; message 1026662 frees the tables built for
// it and answers -1. The test goes through register, free, use, register and free, with one
// instance living across the first release.
TEST_F(PythonModuleTest, ReleasedTablesLeaveTheModuleAndItsInstancesWorking)
{
    BringUp();
    ASSERT_TRUE(kxhost::StartPython());
    ASSERT_EQ(Message(1027123), 1);
    // Names set by one script stay in the interpreter for the next, so kept is still there after
    // the tables have been freed.
    ASSERT_TRUE(kxhost::RunPythonSource("import lorvane\n"
                                        "kept = lorvane.LWAOV()\n"
                                        "assert kept.SetParameter(1001, 'Kept') is True\n"));
    EXPECT_EQ(Message(1026662), -1);
    EXPECT_EQ(Message(1026662), -1); // nothing left to free
    // The host copied what it needs of the tables: instances, copies and new ones still work.
    EXPECT_TRUE(kxhost::RunPythonSource("import copy\n"
                                        "assert kept.GetParameter(1001) == 'Kept'\n"
                                        "assert copy.copy(kept).GetParameter(1001) == 'Kept'\n"
                                        "assert lorvane.LWAOV().GetParameter(1001) != 'Kept'\n"
                                        "del kept\n"));
    // A second registration (a host that starts its Python again) builds everything anew.
    ASSERT_EQ(Message(1027123), 1);
    // Both import names must lead to the same module object after the second registration too.
    EXPECT_TRUE(kxhost::RunPythonSource("import lorvane, kx.lorvane\n"
                                        "assert lorvane is kx.lorvane and lorvane.FindVideoPost\n"));
    EXPECT_EQ(Message(1026662), -1);
}

TEST_F(PythonModuleTest, ShaderParameterConstantsKeepTheFirstValueOfASymbol)
{
    BringUp();
    // Sent before the module is registered; the shader catalogue read below is expected to be
    // there afterwards.
    ASSERT_EQ(Message(1000), 1);
    ASSERT_TRUE(kxhost::StartPython());
    ASSERT_EQ(Message(1027123), 1);
    const LWShaderPackageGUIInfo* package = ShaderCatalogue::GetPackageInfo();
    ASSERT_NE(package, nullptr);
    // Built from the catalogue in class and parameter order, the order that decides which value of
    // a repeated symbol counts.
    std::map<std::string, Int32> expected;
    int repeated = 0;
    for (int c = 0; c < package->GetClassCount(); ++c) {
        const LWShaderGUIInfo* cls = package->GetClass(c);
        for (int p = 0; p < cls->GetParamCount(); ++p) {
            const ShaderParamInfo* param = cls->GetParam(p);
            // try_emplace leaves an existing entry alone, so the first value of a symbol stays and
            // added is false for each later one.
            const auto [it, added] = expected.try_emplace(HostToStdString(ShaderInfo::GetParamDescSymbol(cls, param)),
                                                          ShaderInfo::GetParamDescId(cls, param));
            // Only informs the failure message; repeated symbols are allowed.
            repeated += added ? 0 : 1;
        }
    }
    // With an empty catalogue the script would compare two empty dictionaries and pass without
    // testing anything.
    ASSERT_FALSE(expected.empty());
    std::ostringstream script;
    // Writes the map as a Python dictionary literal; the comma after the last entry is valid
    // there.
    script << "import kx\nexpected = {";
    for (const auto& [symbol, id] : expected)
        script << "'" << symbol << "': " << id << ", ";
    // The dictionaries must be equal, so a surplus constant fails just like a missing or wrong
    // one. On failure the symmetric difference shows up to five of the differing pairs.
    script << "}\n"
              "found = {n: getattr(kx, n) for n in dir(kx) if n.startswith('LORVANE_SHADER_')}\n"
              "assert found == expected, sorted(set(found.items()) ^ set(expected.items()))[:5]\n";
    EXPECT_TRUE(kxhost::RunPythonSource(script.str())) << repeated << " repeated symbols";
    EXPECT_EQ(Message(1026662), -1);
}

// Two classes whose parameters make one symbol ("Mix" "a_b" at index 1, "Mix_a" "b" at index 0):
// the constant keeps the first class's value.
TEST_F(PythonModuleTest, ACollidingSymbolIsAddedOnceWithTheFirstValue)
{
    // The plug-in's folder with a catalogue of its own: the core reads its data beside the module.
    namespace fs = std::filesystem;
    const fs::path folder = m_profile / "lorvane4kx";
    const fs::path core = folder / "core";
    // The target folder has to exist before its two subfolders are copied into it.
    fs::create_directories(folder);
    for (const char* part : {"core", "res"})
        fs::copy(fs::path(LW_TEST_PLUGIN_DIR) / part, folder / part, fs::copy_options::recursive);
    {
        // Replaces the copied catalogue. The enclosing block closes the stream, so the file is
        // fully written before BringUp.
        std::ofstream xml(core / "Data" / "ShaderClasses.xml", std::ios::trunc);
        xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<shaderclasses format=\"1\">\n"
               "  <class name=\"Mix\"><param name=\"x\" type=\"float\" default=\"0\"/>"
               "<param name=\"a_b\" type=\"float\" default=\"0\"/></class>\n"
               "  <class name=\"Mix_a\"><param name=\"b\" type=\"float\" default=\"0\"/></class>\n"
               "</shaderclasses>\n";
    }
    // Both places that tell where the module lies are redirected before BringUp; later the core
    // would already have looked beside the real one.
    m_modulePath = HostPath(HostString((folder / "lorvane4kx.so").string().c_str()));
    kxtest::SetModuleFolder("lorvane4kx", folder.string());
    BringUp();
    ASSERT_EQ(Message(1000), 1);
    ASSERT_NE(ShaderCatalogue::GetPackageInfo(), nullptr);
    // Two classes prove that the catalogue written above was loaded and not the one that comes
    // with the plug-in.
    ASSERT_EQ(ShaderCatalogue::GetPackageInfo()->GetClassCount(), 2);
    ASSERT_TRUE(kxhost::StartPython());
    ASSERT_EQ(Message(1027123), 1);
    // Ids of a class count up from 10000 by parameter index: x at index 0 gets 10000, a_b at index
    // 1 gets 10001. The parameter b of Mix_a leads to the same symbol as a_b and must not replace
    // its value.
    EXPECT_TRUE(kxhost::RunPythonSource("import kx\n"
                                        "assert kx.LORVANE_SHADER_MIX_X == 10000\n"
                                        "assert kx.LORVANE_SHADER_MIX_A_B == 10001, kx.LORVANE_SHADER_MIX_A_B\n"));
    EXPECT_EQ(Message(1026662), -1);
}

// Uses only the host's own kx module; the plug-in is neither brought up nor sent a message.
TEST_F(PythonModuleTest, AFreedElementRaisesReferenceError)
{
    ASSERT_TRUE(kxhost::StartPython());
    HostDocument* doc = host().GetActiveDocument();
    ASSERT_NE(doc, nullptr);
    HostElement* material = HostElement::Alloc(5703);
    ASSERT_NE(material, nullptr);
    material->SetName(HostString("Gone"));
    ASSERT_TRUE(doc->InsertMaterial(material->ToMaterial()));
    // Keeps the Python objects for the material and its container as globals, so that they outlive
    // the native element destroyed below.
    ASSERT_TRUE(kxhost::RunPythonSource("import kx\n"
                                        "m = kx.documents.GetActiveDocument().GetFirstMaterial()\n"
                                        "bc = m.GetDataInstance()\n"
                                        "assert m.GetName() == 'Gone'\n"));
    // Frees the element while m and bc still refer to it.
    material->Destroy();
    // Tries a method of the element, its container fetched earlier and access by index. A call
    // that succeeds raises AssertionError, and any exception other than ReferenceError ends the
    // script too, so both fail the test. The names are deleted because the interpreter is shared
    // by the tests of the process.
    EXPECT_TRUE(kxhost::RunPythonSource("for call in (lambda: m.GetName(), lambda: bc.GetId(), lambda: m[1000]):\n"
                                        "    try:\n"
                                        "        call()\n"
                                        "    except ReferenceError:\n"
                                        "        pass\n"
                                        "    else:\n"
                                        "        raise AssertionError('no ReferenceError')\n"
                                        "del m, bc\n"));
}
