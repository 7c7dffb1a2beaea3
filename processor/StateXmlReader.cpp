#include "processor/StateXmlReader.h"

#include "stage/Utf8Text.h"

#include <pugixml.hpp>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace lumerand::state
{
namespace
{
// Only the five named entities and numeric references are decoded; processing instructions,
// comments and CDATA are skipped. A DOCTYPE never reaches the parser.
constexpr unsigned kParseOptions = pugi::parse_escapes;
constexpr std::string_view kDoctype = "<!DOCTYPE";

using Names = std::initializer_list<const char*>;

bool tagIs (const pugi::xml_node& node, const char* tag)
{
    return node.type() == pugi::node_element && juce::String::fromUTF8 (node.name()).equalsIgnoreCase (tag);
}

pugi::xml_node firstChild (const pugi::xml_node& parent, const char* tag)
{
    for (auto n = parent.first_child(); n; n = n.next_sibling())
        if (tagIs (n, tag))
            return n;
    return {};
}

// The framework's strings size a copy by the characters they decode and then copy the bytes as
// they stand: an overlong form ("\xC1\xAD" for "m") is one byte in the count and two in the
// copy, which runs past the string's end. The parser passes such bytes through, and a numeric
// reference ("&#xD800;") makes a surrogate of valid text, so every text read is judged as decoded.
bool wellFormed (const char* text)
{
    return lumerand::stage::isValidUtf8 (text);
}

// Depth and attribute counts of the whole tree, walked without recursion; every element's and
// attribute's name and value well-formed UTF-8.
bool withinLimits (const pugi::xml_document& doc)
{
    int depth = 0;
    auto node = doc.first_child();
    while (node)
    {
        if (node.type() == pugi::node_element)
        {
            if (depth >= StateXmlReader::kMaxDepth || ! wellFormed (node.name()))
                return false;
            int attributes = 0;
            for (auto a = node.first_attribute(); a; a = a.next_attribute())
                if (++attributes > StateXmlReader::kMaxAttributes || ! wellFormed (a.name()) || ! wellFormed (a.value()))
                    return false;
        }
        if (node.first_child())
        {
            node = node.first_child();
            ++depth;
            continue;
        }
        while (node && ! node.next_sibling())
        {
            node = node.parent();
            --depth;
        }
        if (node)
            node = node.next_sibling();
    }
    return true;
}

// An element with the node's attributes (all, or only `keep`); a repeated name keeps its first value.
std::unique_ptr<juce::XmlElement> copyOf (const pugi::xml_node& node, const juce::String& tag, Names keep = {})
{
    auto element = std::make_unique<juce::XmlElement> (tag);
    for (auto a = node.first_attribute(); a; a = a.next_attribute())
    {
        const auto name = juce::String::fromUTF8 (a.name());
        const bool wanted = keep.size() == 0 || std::any_of (keep.begin(), keep.end(), [&] (const char* k) { return name == k; });
        if (wanted && ! element->hasAttribute (name))
            element->setAttribute (juce::Identifier (name), juce::String::fromUTF8 (a.value()));
    }
    return element;
}

// Every child tagged `tag`, in order. Built back to front: prepending is constant time, appending
// walks the whole list.
void copyChildren (juce::XmlElement& to, const pugi::xml_node& from, const char* tag, Names keep = {})
{
    for (auto n = from.last_child(); n; n = n.previous_sibling())
        if (tagIs (n, tag))
            to.prependChildElement (copyOf (n, tag, keep).release());
}

std::unique_ptr<juce::XmlElement> knownTree (const pugi::xml_node& root)
{
    auto tree = copyOf (root, StateXmlReader::kRootTag);
    if (const auto parameters = firstChild (root, StateXmlReader::kParametersTag))
    {
        auto element = std::make_unique<juce::XmlElement> (StateXmlReader::kParametersTag);
        copyChildren (*element, parameters, StateXmlReader::kParamTag, { "id", "value" });
        tree->addChildElement (element.release());
    }
    if (const auto document = firstChild (root, StateXmlReader::kDocumentTag))
    {
        auto element = copyOf (document, StateXmlReader::kDocumentTag);
        if (const auto scenes = firstChild (document, StateXmlReader::kScenesTag))
        {
            auto list = std::make_unique<juce::XmlElement> (StateXmlReader::kScenesTag);
            copyChildren (*list, scenes, StateXmlReader::kSceneTag);
            element->addChildElement (list.release());
        }
        tree->addChildElement (element.release());
    }
    return tree;
}
} // namespace

std::unique_ptr<juce::XmlElement> StateXmlReader::read (const char* text, std::size_t bytes)
{
    if (text == nullptr || std::string_view (text, bytes).find (kDoctype) != std::string_view::npos)
        return nullptr;

    pugi::xml_document doc;
    if (! doc.load_buffer (text, bytes, kParseOptions, pugi::encoding_utf8) || ! withinLimits (doc))
        return nullptr;
    const auto root = doc.document_element();
    if (! root)
        return nullptr;
    if (tagIs (root, StateXmlReader::kRootTag))
        return knownTree (root);
    return std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (root.name()));
}
} // namespace lumerand::state
