#include "app/StemSession.h"

namespace lumerand::standalone
{
// Without the track processor in this build a session needs a factory from its caller.
ProcessorFactory makeDefaultProcessorFactory() { return {}; }
} // namespace lumerand::standalone
