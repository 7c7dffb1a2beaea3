#pragma once
// How the processor gets its window without knowing the interface: the library that builds the
// stage window (above this one) installs a factory at start-up; until one is installed, as in the
// processor's own tests, createEditor gives the framework's generic parameter editor.

#include <juce_audio_processors/juce_audio_processors.h>

class LumerandAudioProcessor;

namespace lumerand::processor
{
/** Makes the window of one processor; the processor outlives it. */
using EditorFactory = juce::AudioProcessorEditor* (*) (LumerandAudioProcessor&);

/** Installs the factory every later createEditor calls (null removes it). Any thread. */
void setEditorFactory (EditorFactory factory) noexcept;
/** The installed factory, or null. */
EditorFactory editorFactory() noexcept;
} // namespace lumerand::processor
