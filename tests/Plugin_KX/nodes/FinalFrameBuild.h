// A node material's core network built as a final frame's scene update builds it, for tests that
// read what the core receives.
#pragma once
#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "nodes/NNodeMaterial.h"

#include <lw/lwshader.h>

#include <map>
#include <string>

class HostDocument;
class HostMaterial;

struct FinalFrameBuild {
    FrameInfo frame;
    ChangeCollector collector;
    MaterialBuildContext context;

    // The frame and context of the document's material into the instance (index 0).
    FinalFrameBuild(HostDocument* document, HostMaterial* material, SceneMaterialInstance& instance)
    {
        frame.document = document;
        frame.frameKind = FRAME_FINAL;
        frame.namePrefix = "doc:";
        SceneScale::FromDocument(frame.sceneScale, document);
        context.document = document;
        context.material = material;
        context.collector = &collector;
        context.frame = &frame;
        context.colorConverter = &frame.colorConverter;
        context.instance = &instance;
        instance.index = 0;
    }
    // Prepare, then BuildShaderGraph.
    bool Run(NNodeMaterial& graph, HostMaterial* material, const std::string& itemName)
    {
        return graph.Prepare(material, itemName, frame) && graph.BuildShaderGraph(context);
    }
    // The instance's core nodes by class (the last of a class).
    static std::map<std::string, LWShaderNode*> NodesByClass(const SceneMaterialInstance& instance)
    {
        std::map<std::string, LWShaderNode*> byClass;
        for (const ShaderNodeEntry& entry : instance.nodes)
            if (entry.node)
                byClass[entry.node->GetClassName()] = entry.node;
        return byClass;
    }
};
