#pragma once
// The fields of a room folder's JSON files: camera numbers, sprite metrics and style numbers.
// Anything of the wrong type reads as absent.

#include "ui/stage/ViewAssets.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace lumerand::ui::roomjson
{
/** True for a JSON object (the framework's object test also takes lists). */
bool isObject (const juce::var& v);

/** A JSON number; nothing for an absent key, another type or a number that is not finite. */
std::optional<double> numberOf (const juce::var& object, const juce::Identifier& key);

/** An integer JSON number, limited to the range of int; `fallback` as for numberOf. */
int intOf (const juce::var& object, const juce::Identifier& key, int fallback);

/** The camera numbers of a "cameras.json" camera object; every absent number reads as 0, an
    absent or malformed "pixel_aspect" as 1 by 1. Plates are not read here. */
void readCamera (const juce::var& camera, ViewAssets& view);

/** The metrics of a "sprites.json" entry; absent numbers read as 0 except the pool radius. */
void readSpriteMetrics (const juce::var& entry, Sprite& sprite);

/** True when a plate or picture name from JSON is a plain file name: not empty, no folder
    separator, not "." or "..", and not starting with "~" (so it names a file in the folder). */
bool isPlainName (const juce::String& name);
} // namespace lumerand::ui::roomjson
