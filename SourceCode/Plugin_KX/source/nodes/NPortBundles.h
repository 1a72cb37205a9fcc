// Starting values of the port bundles of core nodes (file, gradient and spline bundles), written
// into a node's prototype when the host builds the node from its description.
#pragma once
#include <kx/nodes.h>

#include <lw/lwshaderinfo.h>

// For every parameter of the template's shader class that has a port: SetDefaultBundleValues on
// that input. A template that is no core node, or a class without parameters, is left alone.
zentor::Result<void> InitNodePortBundles(zentor::NodePrototype& prototype, const zentor::Id& templateId);
// A file bundle's "path" from the parameter's default string; a gradient's first knot black at 0;
// a spline from (0, 0) to (1, 1) with tangents of 0.2. Other types are left as they are. The
// first failing member lookup or store ends it with its error.
zentor::Result<void> SetDefaultBundleValues(zentor::PortPrototype* port, const ShaderParamInfo* param);
