#pragma once
// The peer table of this process: always present, shared by every member and editor of the
// process, and never dead (its owners cannot outlive it).

#include "peers/TableBus.h"

namespace lumerand::peers
{
namespace detail
{
    /** The in-process table. Zero at program start (static storage, no constructor runs), so any
        unit may touch it at any time; its header is written by the first InProcessRegistry. */
    alignas (64) inline TableStorage gInProcessTable {};
} // namespace detail

class InProcessRegistry final : public TableBus
{
public:
    /** The process's registry, built on first use; it lives as long as the process. */
    static InProcessRegistry& instance();

    const char* transportName() const noexcept override { return "in-process"; }

private:
    InProcessRegistry() noexcept;
};
} // namespace lumerand::peers
