/*
 * Supplies a factory that makes a new LumerandAudioProcessor on each call.
 */
#include "app/StemSession.h"

namespace lumerand::standalone
{
ProcessorFactory makeDefaultProcessorFactory()
{
    return [] { return std::make_unique<LumerandAudioProcessor>(); };
}
} // namespace lumerand::standalone
