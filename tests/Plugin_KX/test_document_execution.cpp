// The scene hook takes part in the host's executions of a document.
#include "support/PluginFixture.h"

class DocumentExecutionTest : public PluginFixture {};

TEST_F(DocumentExecutionTest, SceneHookSpansEachExecutionAtItsThreePriorities)
{
    ASSERT_TRUE(RegisterHooks());
    auto* hook = dynamic_cast<SceneHook*>(host().PluginInstance(ID_SCENE_HOOK));
    ASSERT_NE(hook, nullptr);
    kxhost::Document& doc = host().ActiveDocument();
    ASSERT_TRUE(doc.ExecutePasses(nullptr, 0));
    ASSERT_TRUE(doc.ExecutePasses(nullptr, 0));
    // One change is counted per execution, not one per priority step, although the hook is called
    // three times in each.
    EXPECT_EQ(hook->ChangeCount(), 2);
    EXPECT_FALSE(hook->IsExecuting());
    using Step = kxhost::Document::ExecutionStep;
    const std::vector<Step> one = {{ID_SCENE_HOOK, kHookPriorityStart},
                                   {ID_SCENE_HOOK, kHookPriorityMaterials},
                                   {ID_SCENE_HOOK, kHookPriorityEnd}};
    // The trace keeps growing over both executions, so six steps are expected: the same three
    // priorities in rising order, twice. The second run must not begin before the first has
    // reached its end priority.
    std::vector<Step> two = one;
    two.insert(two.end(), one.begin(), one.end());
    EXPECT_EQ(doc.ExecutionTrace(), two);
}
