#include "track/StateDocument.h"

namespace lumerand::state
{
// Defined once so every unit that includes the declaration shares the same object.
const juce::Colour Document::kNoColour { kNoColourArgb };

int roleIndex (const juce::String& key) noexcept
{
    for (std::size_t i = 0; i < roles.size(); ++i)
        if (key == roles[i].key)
            return static_cast<int> (i);
    return -1;
}

juce::Uuid uuidOr (const juce::String& text, const juce::Uuid& fallback)
{
    if (text.isEmpty())
        return fallback;

    const juce::Uuid parsed (text);
    if (! parsed.isNull())
        return parsed;

    // Only the written form of the zero uuid means "none"; any other text that reads as zero is
    // damage, and the caller's fallback is the safer answer.
    return text == juce::Uuid::null().toString() ? parsed : fallback;
}
} // namespace lumerand::state

namespace lumerand::state
{
std::unique_ptr<juce::XmlElement> Document::toXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("DOCUMENT");
    xml->setAttribute ("uuid", uuid.toString());
    if (! clonedFrom.isNull())
        xml->setAttribute ("clonedFrom", clonedFrom.toString());
    if (! stageId.isNull())
        xml->setAttribute ("stageId", stageId.toString());
    xml->setAttribute ("role", role);
    if (roleConfirmed)
        xml->setAttribute ("roleConfirmed", "1");
    if (name.isNotEmpty())
        xml->setAttribute ("name", name);
    xml->setAttribute ("nameSource", nameSource == nameFromHost ? "host" : nameSource == nameFromUser ? "user" : "none");

    // Only red, green and blue travel: a loaded colour is always opaque.
    const auto rgb = static_cast<int> (colour.getARGB() & 0x00FFFFFFu);
    xml->setAttribute ("colour", "#" + juce::String::toHexString (rgb).paddedLeft ('0', 6).toUpperCase());

    if (group != 0)
    {
        xml->setAttribute ("group", juce::String::toHexString (static_cast<juce::int64> (group)).paddedLeft ('0', 16));
        xml->setAttribute ("groupName", groupName);
    }
    if (globalsStamp.isNotEmpty())
        xml->setAttribute ("globalsStamp", globalsStamp);
    if (lastStageSize > 0)
        xml->setAttribute ("lastStageSize", lastStageSize);
    if (placed)
        xml->setAttribute ("placed", "1");

    auto* sceneList = xml->createNewChildElement ("SCENES");
    for (std::size_t i = 0; i < scenes.size(); ++i)
    {
        const auto& scene = scenes[i];
        if (! scene.valid)
            continue;
        auto* e = sceneList->createNewChildElement ("SCENE");
        e->setAttribute ("slot", slotNames[i]);
        e->setAttribute ("x", static_cast<double> (scene.x));
        e->setAttribute ("z", static_cast<double> (scene.z));
        e->setAttribute ("width", static_cast<double> (scene.width));
        e->setAttribute ("aim", static_cast<double> (scene.aim));
        e->setAttribute ("levelLock", scene.levelLock ? 1 : 0);
    }
    return xml;
}
} // namespace lumerand::state
