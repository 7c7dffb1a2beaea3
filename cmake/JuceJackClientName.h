#pragma once
// Force-included into the framework's audio device unit. A JACK client opened by an application
// is named after it, so patchbays and `jack_lsp` show who owns the ports; a process without an
// application object (a test, a host) keeps the framework's name. The name is read when the
// device opens (the temporary lives until that call returns).
#define JUCE_JACK_CLIENT_NAME                                                                   \
    (::juce::JUCEApplicationBase::getInstance() != nullptr                                      \
         ? ::juce::JUCEApplicationBase::getInstance()->getApplicationName().toRawUTF8()         \
         : "JUCEJack")
