// The attributes shaders read per instance: the object's colours, ids and opacity, the forms of
// the geometry id, the values of the cloner clone the instance stands for and the host user data
// of the objects on its path, built into the instance's core user data, written every frame and
// published as texts for the attribute names a frame asks for.
#pragma once
#include "SceneUserData.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ColorConverter;
class MaterialArray;
struct TrackedObject;

class ObjectAttributeSet : public UserDataSet {
public:
    // The object channels, in declaration order.
    enum ObjectChannel : size_t {
        CHANNEL_OBJECT_COLOR,
        CHANNEL_DISPLAY_COLOR,
        CHANNEL_LAYER_COLOR,
        CHANNEL_OBJECT_ID,
        CHANNEL_OPACITY,
        CHANNEL_GEOM_ID,
        CHANNEL_GEOM_ID_ABS,
        CHANNEL_GEOM_ID_NORM,
        CHANNEL_GEOM_ID_COLOR,
        CHANNEL_GEOM_ID_COLOR_ALPHA,
        kObjectChannelCount,
    };

    ObjectAttributeSet() = default;

    // Names and types of every channel, all undeclared; no cloner values written.
    void InitChannelNames();
    // Declares the extra channels (when given), the object channels, "<<opacity>>" only for an
    // opacity off 1, the cloner channels only for a clone with clone data, then the host user
    // data of second (when given) and tracked. Null when the core accepted no channel.
    LWUserData* Build(TrackedObject& tracked, TrackedObject* second, const MaterialArray& materials,
                      const std::vector<UserDataChannel*>* extra);
    // Writes the host values, the declared object channels and, when the clone data changed
    // since they were last written, the cloner channels.
    void UpdateValues(TrackedObject& tracked, TrackedObject* second, const ColorConverter& converter,
                      uint32_t geometryId, uint32_t objectId);
    // The texts of UserDataSet::PublishTexts and, for a clone, those of its cloner values.
    void PublishAttributeTexts(TrackedObject& tracked, int32_t source, const std::string& instanceName,
                               uint32_t geometryId, AttributeTextTable& table);
    // Deletes the core user data and forgets every gathered entry; the stamp is unset again.
    void Clear();

    UserDataChannel objectChannels[kObjectChannelCount];
    UserDataSlots clonerChannels;
    uint64_t cloneStamp[2] = {0, 0}; // the tracked object's clone-data stamp the values were written at
    bool hasKinetraChannels = false;
    bool hasGeomIdChannels = false;

private:
    // A build makes the cloner values due even when the clone-data stamp happens to be 0.
    bool m_cloneValuesDue = false;
};

