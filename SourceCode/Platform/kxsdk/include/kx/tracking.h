// What a scene scan reads of objects besides their parameters and modes (kx/scene.h): display
// colours, visibility, cache numbers, the status bits beyond the element bit word and the
// document's active objects. Reached through the host's object-state library.
#pragma once
#include "kx/elements.h"

#include <vector>

constexpr Int32 LIBRARY_OBJECTSTATE = 431000190;

// Object parameters behind the colour properties and visibility.
enum : Int32 {
    OBJECT_COLORMODE = 880,  // integer: 0 the document's default colour, 1 and 2 own colour, 3 layer colour
    OBJECT_COLOR = 881,      // vector
    OBJECT_VISIBILITY = 882, // float 0..1 (1 when absent), multiplied with the parent's
};

struct ObjectColorProperties {
    Int32 mode = 0;
    Vector color{1, 1, 1};
};

// Status bits kept by the host outside the element bit word.
constexpr Int32 STATUSBIT_78 = 78;

// Active-object query flags.
enum : Int32 {
    ACTIVEOBJECTS_CHILDREN = 1, // also selected objects below a selected parent
};

struct HostObjectStateLibrary {
    Int32 version;
    Int32 size;
    bool (*getColorProperties)(const HostObject* object, ObjectColorProperties* out);
    double (*getVisibility)(const HostObject* object, double parentVisibility);
    // The object's number within the generator cache it lies in; -1 outside caches.
    Int32 (*getCacheIndex)(const HostObject* object);
    bool (*getStatusBit)(const HostElement* element, Int32 bit);
    // The document's active (selected) objects in tree order.
    void (*getActiveObjects)(HostDocument* document, Int32 flags, std::vector<HostObject*>* out);
};

namespace kx {
// The library of the attached host, or null.
const HostObjectStateLibrary* ObjectState();
} // namespace kx
