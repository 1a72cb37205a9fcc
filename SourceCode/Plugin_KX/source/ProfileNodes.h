// Timing records of a render: a fixed table of nodes, pushed while a phase runs. Each thread keeps
// its own stack of pushed nodes, so renders on several threads can time themselves at once.
#pragma once
#include "base/CoreLock.h"

#include <cstdint>
#include <string>

struct ProfileNode {
    ProfileNode() = default;
    ProfileNode(const ProfileNode&) = delete;
    ProfileNode& operator=(const ProfileNode&) = delete;
    ~ProfileNode();

    ProfileNode* parent = nullptr; // the node that was current when this one was pushed last
    std::string name;
    std::string detail;
    double start = 0.0;       // host timer at the last push, milliseconds
    double lastElapsed = 0.0; // milliseconds
    double total = 0.0;
    double childTime = 0.0;
    int32_t count = 0;
    CoreLock lock; // guards the fields above while nodes of one table are timed on several threads
};

constexpr int kProfileNodeCount = 28;

// Node indices with a fixed meaning.
enum : int {
    PROFILE_FRAME_PREPARE = 0,
    PROFILE_FIRST_RESULT = 1, // a mini renderer's pass: from the render's start to its first block
    PROFILE_SCENE_UPDATE = 2,
    PROFILE_UPDATE_FRAME = 3,
    PROFILE_OPTIONS = 5,
    PROFILE_EVALUATE = 6,
    PROFILE_RENDER = 23,
    PROFILE_CORE_RENDER = 24,
    PROFILE_POST_RENDER = 25,
    PROFILE_OUTPUT = 26,
    PROFILE_DISPOSE = 27,
};

struct ProfileNodeTable {
    ProfileNode nodes[kProfileNodeCount];
};

// The host timer in milliseconds.
double ProfileTimerMs();

// The innermost node pushed on the calling thread, or null.
ProfileNode* CurrentProfileNode();

// Makes the calling thread's stack empty and clears every node's accumulated times and counts;
// names and start times stay.
void ResetProfileNodes(ProfileNodeTable* table);

// A table allocated through the host; null without memory.
ProfileNodeTable* CreateProfileNodeTable();
void DestroyProfileNodeTable(ProfileNodeTable*& table);

// Times one phase: pushes the node on construction and pops it on every way out of the scope.
// Without a table (timing switched off) it does nothing.
class ProfileScope {
public:
    ProfileScope(ProfileNodeTable* table, int index);
    ~ProfileScope();
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    ProfileNode* m_node = nullptr;
    ProfileNode* m_parent = nullptr;
    double m_start = 0.0;
};
