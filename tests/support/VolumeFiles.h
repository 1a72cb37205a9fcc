// Small OpenVDB files written by tests, so no binary fixture is needed.
#pragma once
#include <array>
#include <string>
#include <utility>
#include <vector>

struct TestVolumeGrid {
    enum class Kind { Float, Vector };
    explicit TestVolumeGrid(std::string n, Kind k = Kind::Float) : name(std::move(n)), kind(k) {}
    std::string name;
    Kind kind;
    double voxelSize = 1.0;
    std::array<double, 3> offset{0, 0, 0}; // world position of index (0, 0, 0)
    // Active voxels at index coordinates; vector grids store the value in x.
    std::vector<std::pair<std::array<int, 3>, float>> voxels;
    // Active boxes (index min, index max inclusive) filled with one value; aligned 8^3 boxes
    // become tiles.
    struct Fill {
        std::array<int, 3> min, max;
        float value;
    };
    std::vector<Fill> fills;
};

// Writes the grids in order to path; false when OpenVDB refuses.
bool WriteTestVolumeFile(const std::string& path, const std::vector<TestVolumeGrid>& grids);
