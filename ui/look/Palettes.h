#pragma once

// The fixed colour vocabulary every window draws with. Values are 32-bit ARGB
// (alpha in the top byte) and never change after static initialisation.

#include <juce_graphics/juce_graphics.h>

namespace tessel8::colours
{
// Base palette of the in-house interface library. Namespace-scope const objects have
// internal linkage: every unit that includes this header keeps its own equal copy.
const juce::Colour background  { 0xff060709u };
const juce::Colour panel       { 0xff111317u };
const juce::Colour panelRaised { 0xff1d2229u };
const juce::Colour line        { 0xff38424cu };
const juce::Colour text        { 0xffdde3e8u };
const juce::Colour textBright  { 0xfff8fbffu };
const juce::Colour textDim     { 0xff8a9099u };
const juce::Colour accent      { 0xffff4a2bu };
const juce::Colour accentWarm  { 0xffff7d57u };
const juce::Colour accentAmber { 0xffffb06bu };
const juce::Colour accentDeep  { 0xffff6d52u };
} // namespace tessel8::colours

namespace tessel8::glass
{
// Glass palette of the in-house interface library (internal linkage, like the base palette).
const juce::Colour field       { 0xff050608u };
const juce::Colour glassBg     { 0xff0b0d11u };
const juce::Colour bar         { 0xff14161cu };
const juce::Colour chip        { 0xff1b1f26u };
const juce::Colour chipHi      { 0xff242933u };
const juce::Colour line        { 0xff272c35u };
const juce::Colour lineSoft    { 0xff1a1e25u };
const juce::Colour textHi      { 0xfff2f5f8u };
const juce::Colour textMid     { 0xffc4cad3u };
const juce::Colour textDim     { 0xff79818cu };
const juce::Colour textFaint   { 0xff4e555fu };
const juce::Colour textOnLight { 0xff0b0d11u };
const juce::Colour meterLo     { 0xff23384fu };
const juce::Colour meterHi     { 0xff86d4f2u };
const juce::Colour meterPeak   { 0xffc6d6e4u };
const juce::Colour meterTrack  { 0xff10141au };
const juce::Colour waveLo      { 0xff141c28u };
const juce::Colour waveHi      { 0xff32475fu };
} // namespace tessel8::glass

namespace lumerand::theme
{
// Product palette: inline variables, so the whole program shares one object per colour.
inline const juce::Colour light     { 0xFFE4E0FFu }; ///< lit ink: text and lamps, the light accent
inline const juce::Colour lightDim  { 0xFFABA3DDu }; ///< dim light: base accent, highlights, room light
inline const juce::Colour ground    { 0xFF0A0B10u };
inline const juce::Colour groundLow { 0xFF06070Au }; ///< window grounds
inline const juce::Colour header    { 0xFF0D0F15u };
inline const juce::Colour deckPink  { 0xFFFF288Cu }; ///< rail light tint when a track's colour gives none
} // namespace lumerand::theme
