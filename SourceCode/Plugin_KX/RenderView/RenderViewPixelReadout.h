// The "Pixel" tab: per AOV a row with the raw value, the displayed value and a swatch, once for
// the pointer ("Live Pixel") and once for the pinned sample ("Stored Pixel").
#pragma once
#include "RenderView/RenderViewAOV.h"

#include <vector>

class QFrame;
class QGroupBox;
class QLabel;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

struct PixelReadoutRow {
    QWidget* container = nullptr;
    QGroupBox* group = nullptr;
    QFrame* swatch = nullptr;
    QLabel* raw = nullptr;
    QLabel* display = nullptr;
};

struct PixelReadoutPanel {
    static constexpr int kLive = 0;
    static constexpr int kStored = 1;

    QScrollArea* panel = nullptr;
    QVBoxLayout* panelLayout = nullptr;
    QLabel* livePosition = nullptr;
    QLabel* storedPosition = nullptr;
    std::vector<PixelReadoutRow> liveRows;
    std::vector<PixelReadoutRow> storedRows;
    QSpacerItem* tailSpacer = nullptr;
    QGroupBox* liveGroup = nullptr;
    QGroupBox* storedGroup = nullptr;
    QVBoxLayout* liveGroupLayout = nullptr;
    QVBoxLayout* storedGroupLayout = nullptr;

    // Both lists rebuilt, one hidden row per AOV; needs the two groups.
    void BuildRows(const std::vector<RenderViewAOV>& aovs);
    std::vector<PixelReadoutRow>& Rows(int list) { return list == kStored ? storedRows : liveRows; }
};
