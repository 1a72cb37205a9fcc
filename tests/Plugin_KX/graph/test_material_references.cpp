// References between graph materials: the document's evaluation in reference order with cycles
// reported, the materials that depend on one, what one uses, the presets and the migration of
// older documents.
#include "GraphExecutionSupport.h"

#include "ColorSettings.h"
#include "PluginLibrary.h"

#include <kx/gradient.h>

#include <map>
#include <memory>
#include <utility>

namespace {

// The fixture makes named graph materials and references between them, and the tests then read
// back what the plug-in derives from those references: the order in which graphs run, the cycle
// line in the log, and the sets of referring and referred materials. Build returns the materials
// by name, and Names turns a result set back into names, so expectations can be written as plain
// strings in the set's own order. The last two tests use single materials instead, for the presets
// and for the gradient migration.
class MaterialReferences : public GraphExecutionFixture {
protected:
    // Graph materials by name in document order, with from -> to references.
    std::map<std::string, HostMaterial*> Build(const std::vector<std::string>& names,
                                               const std::vector<std::pair<std::string, std::string>>& edges)
    {
        // The map sorts by name, but document order comes from the AddGraph calls, so it follows
        // the list passed in. An edge naming a material not in that list would add a null entry
        // through operator[].
        std::map<std::string, HostMaterial*> m;
        for (const std::string& n : names)
            m[n] = AddGraph(n.c_str());
        // The materials all exist before the first reference is made, so an edge may point
        // forwards. Reference also accepts an edge that closes a cycle, which setting the link
        // parameter refuses; the cycle cases depend on that.
        for (const auto& [from, to] : edges)
            EXPECT_TRUE(Reference(m[from], m[to]));
        return m;
    }
    static std::vector<std::string> Names(const MaterialReferenceSet& set)
    {
        std::vector<std::string> out;
        for (HostMaterial* m : set)
            out.push_back(m->GetName().ToUtf8());
        return out;
    }
};

TEST_F(MaterialReferences, DocumentRunsInReferenceOrderAndReportsCycles)
{
    struct Case {
        const char* name;
        std::vector<std::string> materials;
        std::vector<std::pair<std::string, std::string>> references;
        // Names in the order their graphs ran, joined by commas; empty when nothing can run
        // because every material is in a cycle or behind one.
        const char* runs;
        const char* cycle; // the names of the cycle line, or null for none
    };
    // In the diamond, D refers to nothing and runs first, B and C need only D and follow in
    // document order, and A comes last.
    const Case cases[] = {
        {"no references", {"A", "B", "C"}, {}, "A,B,C", nullptr},
        {"chain", {"A", "B", "C"}, {{"A", "B"}, {"B", "C"}}, "C,B,A", nullptr},
        {"diamond", {"A", "B", "C", "D"}, {{"A", "B"}, {"A", "C"}, {"B", "D"}, {"C", "D"}}, "D,B,C,A", nullptr},
        {"cycle beside a free material", {"A", "B", "C"}, {{"A", "B"}, {"B", "A"}}, "C", "'A' 'B' "},
        // What is ordered runs level by level, not in document order.
        {"cycle beside a chain", {"X", "Y", "Z", "W"}, {{"X", "Y"}, {"Z", "W"}, {"W", "Z"}}, "Y,X", "'Z' 'W' "},
        {"behind a cycle", {"A", "B", "C"}, {{"C", "A"}, {"A", "B"}, {"B", "A"}}, "", "'A' 'B' 'C' "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Materials left from the previous case would run again or add their own cycle. The loop
        // ends because Destroy takes the material out of the document.
        while (HostMaterial* old = doc().GetFirstMaterial())
            old->Destroy();
        RecordedRuns().clear();
        // The log keeps growing over the cases, so only lines from this index on belong to the
        // current one.
        const size_t mark = log.Lines().size();
        Build(c.materials, c.references);
        // This call evaluates the graphs as well as looking for cycles, which is why the run order
        // can be read right after it.
        CheckMaterialReferenceCycles(&doc(), nullptr);
        EXPECT_EQ(Joined(RecordedRuns()), c.runs);
        std::vector<LogCapture::Line> cycleLines;
        const std::vector<LogCapture::Line> lines = log.Lines();
        for (size_t i = mark; i < lines.size(); ++i)
            if (lines[i].text.rfind("Reference cycle detected", 0) == 0)
                cycleLines.push_back(lines[i]);
        if (c.cycle) {
            // One line covers the whole cycle, including a material that is only behind it, such
            // as C in the last case. The text ends in a blank because one follows each name.
            ASSERT_EQ(cycleLines.size(), 1u);
            EXPECT_EQ(cycleLines[0].text, std::string("Reference cycle detected between materials: ") + c.cycle);
            EXPECT_EQ(cycleLines[0].level, LW_LOG_ERROR);
        } else {
            EXPECT_TRUE(cycleLines.empty());
        }
        // Nothing changed: the next execution runs no graph.
        RecordedRuns().clear();
        CheckMaterialReferenceCycles(&doc(), nullptr);
        EXPECT_TRUE(RecordedRuns().empty());
    }
}

TEST_F(MaterialReferences, ReferringMaterialsAndReferencesGoByDocumentOrder)
{
    // C is referenced by B, which A references.
    auto chain = Build({"A", "B", "C"}, {{"A", "B"}, {"B", "C"}});
    MaterialReferenceSet set;
    EXPECT_TRUE(CollectReferringMaterials(chain["C"], set));
    // A refers to C only through B, so referrers are followed over several steps.
    EXPECT_EQ(Names(set), (std::vector<std::string>{"A", "B"}));
    // Nothing refers to A. That is a success with an empty set, and the A and B left from the call
    // above must be gone.
    EXPECT_TRUE(CollectReferringMaterials(chain["A"], set));
    EXPECT_TRUE(set.empty());
    MaterialReferenceSet result, visited;
    CollectMaterialReferences(chain["A"], result, visited);
    EXPECT_EQ(Names(result), (std::vector<std::string>{"B", "C"}));

    // A cycle through the material: no referrers; the references come back round to it.
    auto cycle = Build({"P", "Q"}, {{"P", "Q"}, {"Q", "P"}});
    // The set is given an unrelated material first, so that the check below shows a failed call
    // emptying it.
    set.push_back(chain["A"]);
    EXPECT_FALSE(CollectReferringMaterials(cycle["P"], set));
    EXPECT_TRUE(set.empty());
    result.clear();
    visited.clear();
    CollectMaterialReferences(cycle["P"], result, visited);
    // P is in its own result because Q refers back to it, whereas A above was not in its own.
    EXPECT_EQ(Names(result), (std::vector<std::string>{"P", "Q"}));

    // A cycle among the referrers that does not pass through the material is no failure.
    auto aside = Build({"M", "X", "Y"}, {{"X", "M"}, {"X", "Y"}, {"Y", "X"}});
    EXPECT_TRUE(CollectReferringMaterials(aside["M"], set));
    // Y reaches M through X, so it counts as a referrer although it is also in the cycle with X.
    EXPECT_EQ(Names(set), (std::vector<std::string>{"X", "Y"}));
}

TEST_F(MaterialReferences, ReferenceClosingACycleIsRefused)
{
    auto m = Build({"A", "B", "C"}, {{"A", "B"}});
    HostGraphNode* back = Make(m["B"], ID_GV_REFERENCE, "Back");
    ASSERT_TRUE(back);
    // The container only serves to make a link value that SetParameter can take; key 1 has no
    // further meaning.
    BaseContainer link;
    link.SetLink(1, m["A"]);
    EXPECT_FALSE(back->SetParameter(DescriptionId(REFERENCENODE_LINK), *link.Find(1), 0));
    link.SetLink(1, m["C"]);
    EXPECT_TRUE(back->SetParameter(DescriptionId(REFERENCENODE_LINK), *link.Find(1), 0));
    // Only C may be found: the refused link to A must have left nothing behind in B's graph.
    MaterialReferenceSet references;
    CollectGraphReferences(MasterOf(m["B"]), references);
    EXPECT_EQ(Names(references), (std::vector<std::string>{"C"}));
}

TEST_F(MaterialReferences, PresetsOutsideTheTableAnswerNull)
{
    // The presets edit graphs through the plug-in's own library.
    ASSERT_TRUE(InstallPluginLibrary());
    for (Int32 id : {1013, 2005, 3004, 4000, -1})
        EXPECT_EQ(CreateShaderGraphPreset(&doc(), id, HostString("P"), 0), nullptr) << id;
    HostMaterial* light = CreateShaderGraphPreset(&doc(), 2001, HostString("Dome"), 0);
    ASSERT_TRUE(light);
    HostString className;
    EXPECT_TRUE(GetGraphMaterialOutputShaderNode(light, &className));
    EXPECT_EQ(className.ToUtf8(), "Light_Dome");
    ResetPluginLibraryLookup();
}

TEST_F(MaterialReferences, MigrationConvertsTheVolumeGradientsOnly)
{
    HostMaterial* m = AddGraph("Smoke");
    HostGraphNode* volume = MakeShader(m, "Volume");
    HostGraphNode* bare = MakeShader(m, "Volume");
    HostGraphNode* other = MakeShader(m, "TextureSampler");
    ASSERT_TRUE(volume && bare && other);
    // A gamma leaves 0 and 1 as they are, so the 0.5 and 0.25 channels are the ones that can show
    // a conversion.
    const GradientKnot knot{Vector(0.5, 0.25, 1.0), 1.0, 0.0, 0.5, GRADIENT_INTERPOLATION_LINEARKNOT};
    const auto gradient = std::make_shared<const Gradient>(std::vector<GradientKnot>{knot, knot});
    // The same gradient goes to a volume and to a texture sampler, so only the node's class can
    // explain a different result. The second volume has no gradient and must be passed over.
    volume->GetOperatorContainer()->Set(10020, HostVariant(gradient));
    bare->GetOperatorContainer()->Remove(10020);
    other->GetOperatorContainer()->Set(10020, HostVariant(gradient));

    EXPECT_EQ(MigrateDocumentGraphMaterials(&doc()), 1);
    ColorConverter converter;
    converter.InitGammaOnly(&doc());
    const Vector expected = converter.FromRender(knot.color);
    // If the conversion changed nothing, the loop below would pass for a gradient that was never
    // migrated.
    ASSERT_NE(expected, knot.color) << "the document's gamma changes the colour";
    const auto* migrated =
        static_cast<const Gradient*>(volume->GetOperatorContainer()->GetCustomData(10020, CUSTOMDATATYPE_GRADIENT));
    // The knot count is checked first because a loop over no knots would pass without comparing
    // anything.
    ASSERT_TRUE(migrated && migrated->GetKnotCount() == 2);
    for (const GradientKnot& k : migrated->knots) {
        EXPECT_EQ(k.color, expected);
        EXPECT_EQ(k.position, knot.position);
    }
    const auto* untouched =
        static_cast<const Gradient*>(other->GetOperatorContainer()->GetCustomData(10020, CUSTOMDATATYPE_GRADIENT));
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->knots, gradient->knots);
}

} // namespace
