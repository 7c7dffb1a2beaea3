/*
 * Keeps one process-wide factory pointer in an atomic, so installing and reading it need no lock.
 */
#include "processor/EditorFactory.h"

#include <atomic>

namespace lumerand::processor
{
namespace
{
std::atomic<EditorFactory> installed { nullptr };
}

void setEditorFactory (EditorFactory factory) noexcept
{
    installed.store (factory);
}

EditorFactory editorFactory() noexcept
{
    return installed.load();
}
} // namespace lumerand::processor
