#include "processor/SavedState.h"

#include "processor/StateXmlReader.h"
#include "stage/Utf8Text.h"
#include "track/Parameters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

namespace lumerand::state
{
namespace
{
constexpr auto kRootTag = StateXmlReader::kRootTag;
constexpr auto kParametersTag = StateXmlReader::kParametersTag;
constexpr auto kDocumentTag = StateXmlReader::kDocumentTag;
constexpr auto kScenesTag = StateXmlReader::kScenesTag;
constexpr auto kSceneTag = StateXmlReader::kSceneTag;

constexpr const char* kTailModeId = "tailMode";

// Scene values: range and the value a missing attribute stands for.
struct SceneField
{
    const char* name;
    float Document::Scene::*field;
    double lo, hi, missing;
};
constexpr SceneField kSceneFields[] {
    { "x", &Document::Scene::x, -1.0, 1.0, 0.0 },
    { "z", &Document::Scene::z, 0.0, 1.0, 0.1 },
    { "width", &Document::Scene::width, 0.0, 100.0, 100.0 },
    { "aim", &Document::Scene::aim, 0.0, 100.0, 0.0 },
};

bool isHexDigit (juce::juce_wchar c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint64_t hexValue (juce::juce_wchar c) noexcept
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint64_t> (c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint64_t> (c - 'a' + 10);
    return static_cast<std::uint64_t> (c - 'A' + 10);
}

// The value of a text made of exactly `digits` hex digits; nothing otherwise.
std::optional<std::uint64_t> exactHex (const juce::String& text, int digits) noexcept
{
    if (text.length() != digits)
        return std::nullopt;
    std::uint64_t value = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (! isHexDigit (*p))
            return std::nullopt;
        value = (value << 4) | hexValue (*p);
    }
    return value;
}

std::uint32_t readLittleEndian32 (const void* data) noexcept
{
    std::uint8_t b[4];
    std::memcpy (b, data, 4);
    return static_cast<std::uint32_t> (b[0]) | (static_cast<std::uint32_t> (b[1]) << 8)
         | (static_cast<std::uint32_t> (b[2]) << 16) | (static_cast<std::uint32_t> (b[3]) << 24);
}

// The nearest integer of a tail mode's value; a value that is no number counts as out of range.
bool isSavedTailMode (double value) noexcept
{
    if (! std::isfinite (value))
        return false;
    const auto nearest = std::round (value);
    return nearest == 0.0 || nearest == 1.0;
}

void limitTailMode (juce::XmlElement& param)
{
    if (! isSavedTailMode (param.getDoubleAttribute ("value", 0.0)))
        param.setAttribute ("value", 0);
}

void limitTailMode (juce::ValueTree& param)
{
    const auto value = param.hasProperty ("value") ? static_cast<double> (param.getProperty ("value")) : 0.0;
    if (! isSavedTailMode (value))
        param.setProperty ("value", 0, nullptr);
}

// A loaded parameter value: a text that is no finite number is dropped (the parameter then takes
// its default), anything else is limited to the parameter's range before the tree applies it.
void limitValue (juce::ValueTree& param)
{
    const auto* spec = params::find (param.getProperty ("id").toString());
    if (spec == nullptr || ! param.hasProperty ("value"))
        return;
    const auto value = static_cast<double> (param.getProperty ("value"));
    if (! std::isfinite (value))
    {
        param.removeProperty ("value", nullptr);
        return;
    }
    const auto limited = std::clamp (value, static_cast<double> (spec->min), static_cast<double> (spec->max));
    if (limited != value)
        param.setProperty ("value", limited, nullptr);
}

// The parameter tree keeps whatever it is given and saves it again, so it gets only the table's
// parameters, each once (the first wins, as the tree's own lookup would have it), in the tree's
// own type whatever case the chunk spelled it in.
juce::ValueTree loadedParameters (const juce::XmlElement& parametersElement, const juce::Identifier& type)
{
    juce::ValueTree state (type);
    juce::StringArray seen;
    for (const auto* element : parametersElement.getChildIterator())
    {
        const auto id = element->getStringAttribute ("id");
        if (params::find (id) == nullptr || seen.contains (id))
            continue;
        seen.add (id);
        auto param = juce::ValueTree::fromXml (*element);
        limitValue (param);
        if (id == kTailModeId)
            limitTailMode (param);
        state.appendChild (param, nullptr);
    }
    return state;
}

void readScenes (const juce::XmlElement& documentElement, Document& doc)
{
    const auto* sceneList = SavedState::childIgnoringCase (documentElement, kScenesTag);
    if (sceneList == nullptr)
        return;

    for (const auto* e : sceneList->getChildIterator())
    {
        if (! e->getTagName().equalsIgnoreCase (kSceneTag))
            continue;
        const auto slot = e->getStringAttribute ("slot");
        const auto* found = std::find_if (Document::slotNames.begin(), Document::slotNames.end(),
                                          [&] (const char* letter) { return slot == letter; });
        if (found == Document::slotNames.end())
            continue;

        Document::Scene scene;
        for (const auto& f : kSceneFields)
        {
            const auto value = SavedState::readNumber (*e, f.name).value_or (f.missing);
            // Narrowed after limiting, so a huge value cannot overflow the float.
            scene.*f.field = static_cast<float> (std::clamp (value, f.lo, f.hi));
        }
        scene.levelLock = SavedState::readInt (e->getStringAttribute ("levelLock")) != 0;
        scene.valid = true;
        doc.scenes[static_cast<std::size_t> (found - Document::slotNames.begin())] = scene;
    }
}
} // namespace

const juce::XmlElement* SavedState::childIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag) noexcept
{
    for (const auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;
    return nullptr;
}

int SavedState::readInt (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }

    // One past the largest magnitude keeps INT_MIN reachable without overflow.
    constexpr long long cap = static_cast<long long> (INT_MAX) + 1;
    long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min (cap, magnitude * 10 + (*p - '0'));

    if (negative)
        return static_cast<int> (-magnitude);
    return static_cast<int> (std::min (magnitude, static_cast<long long> (INT_MAX)));
}

std::optional<double> SavedState::readNumber (const juce::XmlElement& element, juce::StringRef name)
{
    if (! element.hasAttribute (name))
        return std::nullopt;
    const auto value = element.getStringAttribute (name).getDoubleValue();
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}

std::uint32_t SavedState::readColour (const juce::String& text) noexcept
{
    if (! text.startsWithChar ('#'))
        return Document::kNoColourArgb;
    if (const auto rgb = exactHex (text.substring (1), 6))
        return 0xFF000000u | static_cast<std::uint32_t> (*rgb);
    return Document::kNoColourArgb;
}

std::uint64_t SavedState::readGroup (const juce::String& text) noexcept
{
    return exactHex (text, 16).value_or (0);
}

Document SavedState::readDocument (const juce::XmlElement& element)
{
    Document doc;

    // A missing or zero uuid would leave the track without an identity: mint one instead.
    const juce::Uuid uuid (element.getStringAttribute ("uuid"));
    doc.uuid = uuid.isNull() ? juce::Uuid() : uuid;
    doc.clonedFrom = uuidOr (element.getStringAttribute ("clonedFrom"), juce::Uuid::null());
    doc.stageId = uuidOr (element.getStringAttribute ("stageId"), juce::Uuid::null());

    const auto roleText = element.getStringAttribute ("role", "other");
    const bool knownRole = roleIndex (roleText) >= 0;
    doc.role = knownRole ? roleText : juce::String ("other");
    doc.roleConfirmed = knownRole && readInt (element.getStringAttribute ("roleConfirmed")) != 0;

    // Cut as a host's names are: a chunk may carry a name of any length.
    doc.name = stage::wholeCharactersWithin (element.getStringAttribute ("name"), kMaxNameLength);
    const auto source = element.getStringAttribute ("nameSource");
    doc.nameSource = source == "host" ? Document::nameFromHost : source == "user" ? Document::nameFromUser : Document::nameFromNone;

    doc.colour = juce::Colour (readColour (element.getStringAttribute ("colour")));

    doc.group = readGroup (element.getStringAttribute ("group"));
    if (doc.group != 0)
        doc.groupName = stage::wholeCharactersWithin (element.getStringAttribute ("groupName"), kMaxNameLength);

    doc.globalsStamp = element.getStringAttribute ("globalsStamp");
    doc.lastStageSize = std::clamp (readInt (element.getStringAttribute ("lastStageSize")), 0, kMaxStageSize);
    doc.placed = readInt (element.getStringAttribute ("placed")) != 0;

    readScenes (element, doc);
    return doc;
}

std::unique_ptr<juce::XmlElement> SavedState::parametersXml (juce::AudioProcessorValueTreeState& parameters)
{
    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> (kParametersTag);

    for (const auto& spec : params::specs)
    {
        if (spec.saved)
            continue;
        if (auto* unsaved = xml->getChildByAttribute ("id", spec.id))
            xml->removeChildElement (unsaved, true);
    }

    for (auto* param : xml->getChildIterator())
        if (param->getStringAttribute ("id") == kTailModeId)
            limitTailMode (*param);

    return xml;
}

void SavedState::write (Track& track, juce::MemoryBlock& dest)
{
    juce::XmlElement root (kRootTag);
    root.setAttribute ("stateVersion", kStateVersion);
    root.setAttribute ("documentVersion", kDocumentVersion);
    root.addChildElement (parametersXml (track.parameters).release());

    {
        const std::lock_guard lock (track.documentLock);
        auto documentXml = track.document.toXml();

        // A track that shares its stage records how many tracks do; one that has shared it during
        // this run but is alone now records nothing; one that never met another passes on what
        // its loaded state said.
        const auto counts = track.counts ? track.counts() : StageCounts {};
        if (counts.membersOnStage >= 2)
            documentXml->setAttribute ("lastStageSize", static_cast<int> (std::min<std::uint32_t> (counts.membersOnStage, INT_MAX)));
        else if (counts.peakMembersOnStage >= 2)
            documentXml->removeAttribute ("lastStageSize");

        root.addChildElement (documentXml.release());
    }

    juce::AudioProcessor::copyXmlToBinary (root, dest);
}

juce::String SavedState::checkStateText (const char* text, std::size_t bytes)
{
    // The framework's own alphabet, which is not the common one: '.' stands for zero.
    static constexpr std::string_view kAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    constexpr std::size_t kMaxCountDigits = 7;

    std::string_view whole;
    if (text != nullptr)
    {
        const auto* zero = static_cast<const char*> (std::memchr (text, 0, bytes));
        whole = { text, zero != nullptr ? static_cast<std::size_t> (zero - text) : bytes };
    }
    if (whole.empty())
        return "empty state text";

    const auto dot = whole.find ('.');
    const auto count = whole.substr (0, dot);
    if (dot == std::string_view::npos || count.empty())
        return "state text without its byte count";
    if (count.front() == '-')
        return "state text with a negative byte count";
    if (count.find_first_not_of ("0123456789") != std::string_view::npos)
        return "state text whose byte count is not a number";

    const auto digits = count.substr (std::min (count.find_first_not_of ('0'), count.size()));
    std::size_t size = 0;
    for (const char c : digits.substr (0, kMaxCountDigits + 1))
        size = size * 10 + static_cast<std::size_t> (c - '0');
    if (digits.size() > kMaxCountDigits || size > static_cast<std::size_t> (kMaxChunkBytes))
        return "state text of more than " + juce::String (kMaxChunkBytes) + " bytes";

    const auto characters = whole.substr (dot + 1);
    if (characters.find_first_not_of (kAlphabet) != std::string_view::npos)
        return "state text with a character outside its alphabet";
    // Six bits a character, the last one partly filled, as the framework writes it.
    if (const auto expected = (size * 8 + 5) / 6; characters.size() != expected)
        return "state text of " + juce::String (size) + " bytes holds " + juce::String (characters.size())
             + " characters, not " + juce::String (expected);
    return {};
}

juce::String SavedState::unwrap (const void* data, int sizeInBytes, std::unique_ptr<juce::XmlElement>& root)
{
    root.reset();
    const juce::String unreadable ("unreadable state chunk");

    if (data == nullptr || sizeInBytes < kChunkOverhead || sizeInBytes > kMaxChunkBytes || readLittleEndian32 (data) != kChunkMagic)
        return unreadable;

    const auto length = static_cast<std::int32_t> (readLittleEndian32 (static_cast<const char*> (data) + 4));
    if (length < 1)
        return unreadable;

    // The text ends at the length word, the chunk's end or a zero byte, whichever comes first.
    const auto* text = static_cast<const char*> (data) + 8;
    const auto available = std::min (length, sizeInBytes - 8);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, static_cast<std::size_t> (available)));
    const auto textBytes = zero != nullptr ? static_cast<int> (zero - text) : available;

    if (textBytes <= 0 || ! juce::CharPointer_UTF8::isValidString (text, textBytes))
        return unreadable;

    root = StateXmlReader::read (text, static_cast<std::size_t> (textBytes));
    if (root == nullptr)
        return unreadable;

    if (! root->getTagName().equalsIgnoreCase (kRootTag))
    {
        const auto message = "foreign state root <" + root->getTagName() + ">";
        root.reset();
        return message;
    }

    const auto stateVersion = root->hasAttribute ("stateVersion") ? readInt (root->getStringAttribute ("stateVersion")) : -1;
    const bool hasDocumentVersion = root->hasAttribute ("documentVersion");
    const auto documentVersion = hasDocumentVersion ? readInt (root->getStringAttribute ("documentVersion")) : -1;

    juce::String message;
    if (! hasDocumentVersion || stateVersion < 1 || documentVersion < 1)
        message = "state without a version";
    else if (stateVersion > kStateVersion || documentVersion > kDocumentVersion)
        message = "state from a newer version (" + juce::String (stateVersion) + "/" + juce::String (documentVersion) + ")";

    if (message.isNotEmpty())
        root.reset();
    return message;
}

juce::String SavedState::read (Track& track, const void* data, int sizeInBytes)
{
    std::unique_ptr<juce::XmlElement> root;
    if (auto refusal = unwrap (data, sizeInBytes, root); refusal.isNotEmpty())
        return refusal;

    if (const auto* parametersElement = childIgnoringCase (*root, kParametersTag))
    {
        track.parameters.replaceState (loadedParameters (*parametersElement, track.parameters.state.getType()));
    }

    for (const auto& spec : params::specs)
    {
        if (spec.saved)
            continue;
        if (auto* param = track.parameters.getParameter (spec.id))
            param->setValueNotifyingHost (param->getDefaultValue());
    }

    // Earlier versions wrote no placement mark, and their tracks saved before the one-time
    // placement stood at the default place: a track anywhere else had been placed or moved. The
    // document keeps the mark as loaded, so that a state opened and saved again is the same.
    const auto* x = track.parameters.getRawParameterValue ("x");
    const auto* z = track.parameters.getRawParameterValue ("z");
    const bool moved = x != nullptr && z != nullptr && ! params::standsAtDefaultPlace (x->load(), z->load());

    const std::lock_guard lock (track.documentLock);
    if (const auto* documentElement = childIgnoringCase (*root, kDocumentTag))
        track.document = readDocument (*documentElement);
    if (track.markRestored)
        track.markRestored (track.document.placed || moved);
    return {};
}
} // namespace lumerand::state
