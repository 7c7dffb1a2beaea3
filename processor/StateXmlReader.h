#pragma once
// Turns the XML text of a saved-state chunk into the few elements a state is made of. The text
// comes from a host's project file and is treated as hostile: it is parsed by a parser that reads
// no DTD and expands no entity (a text with a DOCTYPE is refused before it is parsed), every
// element's depth and attribute count are limited, and the tree handed on holds only the elements
// a state knows, so nothing a crafted chunk adds survives into a later save.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace lumerand::state
{
class StateXmlReader
{
public:
    /** Element tags of a state, matched ignoring case. */
    static constexpr const char* kRootTag = "LUMERAND";
    static constexpr const char* kParametersTag = "PARAMETERS";
    static constexpr const char* kParamTag = "PARAM";
    static constexpr const char* kDocumentTag = "DOCUMENT";
    static constexpr const char* kScenesTag = "SCENES";
    static constexpr const char* kSceneTag = "SCENE";

    /** Deepest element nesting accepted; a state is four levels deep. */
    static constexpr int kMaxDepth = 32;
    /** Most attributes one element may carry; a state element has at most twelve. */
    static constexpr int kMaxAttributes = 64;

    /** Parses `bytes` of UTF-8 text. Returns the root element or null when the text is no
        well-formed XML, holds a DOCTYPE, or exceeds a limit. A root tagged "LUMERAND" (any case)
        keeps its first "PARAMETERS" child with its "PARAM" children (attributes "id" and "value"
        only) and its first "DOCUMENT" child with the first "SCENES" and that one's "SCENE"
        children; tags are given in upper case, attributes keep the first of repeated names. Any
        other root comes back without children. */
    static std::unique_ptr<juce::XmlElement> read (const char* text, std::size_t bytes);
};
} // namespace lumerand::state
