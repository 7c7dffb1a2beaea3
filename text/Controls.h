#pragma once
// Characters that must not reach a one-line message as they are.

namespace lumerand::text
{
/** True for what would break a one-line message or rearrange it in a terminal that lays text out
    by direction: the C0 and C1 controls and DEL, the line and paragraph separators, and the
    direction controls (marks, embeddings, overrides and isolates). */
bool breaksOneLine (char32_t c) noexcept;
} // namespace lumerand::text
