// Node data types of the node space and the UI conversions that show its text ports in the
// classic attribute manager through the plug-in's own editors.
#pragma once
#include <kx/nodes.h>

// GUI type ids of text ports whose classic parameter uses one of the plug-in's custom GUIs.
constexpr const char* kUiCustomAovId = "lorvane4kx.ui.customaov";
constexpr const char* kUiColorSpaceId = "lorvane4kx.ui.colorspace";
constexpr const char* kUiStringOptionId = "lorvane4kx.ui.stringoption";
constexpr const char* kUiTextEditorId = "lorvane4kx.ui.texteditor";

// GUI description attributes of a string-option port: its option ids and option texts.
constexpr const char* kStringOptionIdsAttr = "lorvane4kx.description.ui.stringoption.ids";
constexpr const char* kStringOptionDescriptionsAttr = "lorvane4kx.description.ui.stringoption.descriptions";

// Settings of the classic parameters the custom GUIs read.
constexpr Int32 kSettingsDefaultValue = 16;
constexpr Int32 kSettingsCustomGui = 21;
constexpr Int32 kSettingsColorSpaceType = ('l' << 24) | ('w' << 16) | ('c' << 8) | 't';
// The keys the string-option GUI reads its option texts from ("IDS", "DESCRIPTIONS").
constexpr Int32 kSettingsOptionIds = ('l' << 24) | ('w' << 16) | ('i' << 8) | 's';
constexpr Int32 kSettingsOptionDescriptions = ('l' << 24) | ('w' << 16) | ('d' << 8) | 's';
constexpr Int32 kSettingsTextHeight = 30000;

// Made by the static declarations at load: true when the four conversions were declared.
extern const bool g_uiConversionsDeclared;
