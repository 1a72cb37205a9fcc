# Prints every node of each graph material of the active document, with the class of its shader.
#   kxhost --document examples/scenes/graph_material.kxd --python examples/scripts/list_graph_nodes.py
import kx
import lorvane


class NodeLister(lorvane.ShaderGraphVisitor):
    def OnGroup(self, node):
        print("%s: group %s" % (self.GetMaterial().GetName(), node.GetName()))

    def OnShader(self, node, shaderClass):
        print("%s: shader %s (%s)" % (self.GetMaterial().GetName(), node.GetName(), shaderClass))

    def OnNode(self, node):
        print("%s: node %s (type %d)" % (self.GetMaterial().GetName(), node.GetName(), node.GetOperatorID()))


doc = kx.documents.GetActiveDocument()
material = doc.GetFirstMaterial()
while material is not None:
    if not NodeLister().Visit(material):
        print("%s: no shader graph" % material.GetName())
    material = material.GetNext()
