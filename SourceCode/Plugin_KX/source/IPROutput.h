// The multi-layer output every IPR session embeds: the listeners' bitmap of the "Beauty" blocks.
#pragma once
#include "RenderOutput.h"

class IprOutput : public MultiLayerOutput {
public:
    // No first-block timing, no host image until one is allocated, allocation enabled.
    IprOutput() : MultiLayerOutput(true) {}
    ~IprOutput() override;
    // Forgets the layers and starts their numbering again.
    void Reset() override;
};
