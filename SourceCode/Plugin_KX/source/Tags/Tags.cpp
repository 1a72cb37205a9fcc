/*
 * Registers the tags first, then their commands, and stops at the first failure.
 */
#include "Tags/Tags.h"

#include "Tags/CameraTag.h"
#include "Tags/ObjectTag.h"
#include "Tags/TagCommands.h"

bool RegisterTags()
{
    return RegisterObjectTag() && RegisterCameraTag() && RegisterCameraPopupCommand() && RegisterCameraCommands() &&
           RegisterParticleSphereCommand();
}
