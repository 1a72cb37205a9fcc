# Replaces the Position AOV of the active render settings by an Object ID AOV and renders small.
#   kxhost --document examples/scenes/cube.kxd --python examples/scripts/aov_setup.py --render
import kx
import lorvane

AOV_NAME = 1001
AOV_TYPE = 1003
AOV_TYPE_POSITION = 0
AOV_TYPE_OBJECTID = 4
RESOLUTION_X = 5008
RESOLUTION_Y = 5009


def names(aovs):
    return ", ".join(aov.GetParameter(AOV_NAME) for aov in aovs)


doc = kx.documents.GetActiveDocument()
rd = doc.GetActiveRenderData()
renderer = lorvane.FindVideoPost(rd, lorvane.VPlwrenderer)
if renderer is None:
    raise RuntimeError("the render settings have no Lorvane renderer")

print("Core version: " + lorvane.GetCoreVersion())
aovs = lorvane.RendererGetAOVs(renderer)
print("AOVs: " + names(aovs))

objectId = lorvane.LWAOV()
objectId.SetParameter(AOV_TYPE, AOV_TYPE_OBJECTID)
objectId.SetParameter(AOV_NAME, "Object ID")
aovs = [objectId if aov.GetParameter(AOV_TYPE) == AOV_TYPE_POSITION else aov for aov in aovs]

rd[RESOLUTION_X] = 160
rd[RESOLUTION_Y] = 120
if not lorvane.RendererSetAOVs(renderer, aovs):
    raise RuntimeError("the renderer refused the AOV list")
print("Stored AOVs: " + names(lorvane.RendererGetAOVs(renderer)))
