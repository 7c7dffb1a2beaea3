#pragma once
// Some of what a control tick computes depends only on values that every track of a stage shares:
// the tanks' decay fit on the room's reverberation times, and the level-lock reference of the
// front-centre source. In a stage-wide size glide every engine reaches the same figures in the same
// tick, so one engine can leave its result here for the others instead of each fitting it again.
//
// The table is process-wide, fixed in size and constant-initialised, so using it never allocates.
// It never waits either: a slot that another thread is writing is a miss, and a reader that raced
// a writer throws its copy away (each slot is guarded by a sequence number that is odd while it is
// written). Keys are compared whole, word for word, so a hit hands out exactly the result the
// reader would have computed itself. All slot contents are atomics, so concurrent readers and
// writers never race on plain memory.

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace lumerand::dsp
{
/** A key of kWords 64-bit words, filled field by field through put (floats and doubles go in
    as their bit patterns, so equal keys are identical inputs). */
template <int kWords>
struct ResultKey
{
    uint64_t words[kWords] {};
    int used = 0; // bytes written so far

    template <typename T>
    void put (const T& value) noexcept
    {
        static_assert (std::is_trivially_copyable_v<T>);
        assert (used + (int) sizeof value <= kBytes);
        std::memcpy (reinterpret_cast<unsigned char*> (words) + used, &value, sizeof value);
        used += (int) sizeof value;
    }

    template <typename T, int n>
    void put (const T (&values)[n]) noexcept
    {
        for (const T& v : values)
            put (v);
    }

    static constexpr int kBytes = 8 * kWords;
};

template <int kKeyWords, typename Value, int kSlots>
class SharedResults
{
public:
    using Key = ResultKey<kKeyWords>;
    static_assert (std::is_trivially_copyable_v<Value>);
    static_assert (kSlots > 0 && (kSlots & (kSlots - 1)) == 0, "a power of two");

    constexpr SharedResults() noexcept = default;

    /** Copies the result stored under key into out; false (and out untouched) when there is none
        or when its slot changed while it was read. */
    bool find (const Key& key, Value& out) const noexcept
    {
        const uint64_t h = hash (key);
        for (int probe = 0; probe < kProbes; ++probe)
        {
            const Slot& s = slots[(h + (uint64_t) probe) & (kSlots - 1)];
            const uint32_t before = s.sequence.load (std::memory_order_acquire);
            if (before == 0 || (before & 1u) != 0)
                continue;
            bool same = true;
            for (int i = 0; i < kKeyWords && same; ++i)
                same = s.key[i].load (std::memory_order_relaxed) == key.words[i];
            if (! same)
                continue;
            uint64_t words[kValueWords];
            for (int i = 0; i < kValueWords; ++i)
                words[i] = s.value[i].load (std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_acquire);
            if (s.sequence.load (std::memory_order_relaxed) != before)
                continue;
            std::memcpy (&out, words, sizeof (Value));
            return true;
        }
        return false;
    }

    /** Stores value under key, in an empty slot of the key's neighbourhood or else in the one
        written longest ago. Gives up silently when that slot is being written by another thread. */
    void publish (const Key& key, const Value& value) noexcept
    {
        const uint64_t h = hash (key);
        Slot* target = nullptr;
        uint64_t oldest = UINT64_MAX;
        for (int probe = 0; probe < kProbes; ++probe)
        {
            Slot& s = slots[(h + (uint64_t) probe) & (kSlots - 1)];
            if (s.sequence.load (std::memory_order_relaxed) == 0)
            {
                target = &s;
                break;
            }
            const uint64_t stamp = s.stamp.load (std::memory_order_relaxed);
            if (stamp < oldest)
            {
                oldest = stamp;
                target = &s;
            }
        }

        uint32_t seq = target->sequence.load (std::memory_order_relaxed);
        if ((seq & 1u) != 0 || ! target->sequence.compare_exchange_strong (seq, seq + 1, std::memory_order_relaxed))
            return;
        std::atomic_thread_fence (std::memory_order_release);

        uint64_t words[kValueWords] {};
        std::memcpy (words, &value, sizeof (Value));
        for (int i = 0; i < kKeyWords; ++i)
            target->key[i].store (key.words[i], std::memory_order_relaxed);
        for (int i = 0; i < kValueWords; ++i)
            target->value[i].store (words[i], std::memory_order_relaxed);
        target->stamp.store (clock.fetch_add (1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        // Odd to even, and never back to 0 (the empty mark) when the count wraps.
        target->sequence.store (seq + 2 == 0 ? 2 : seq + 2, std::memory_order_release);
    }

    /** Empties every slot. For tests; not safe while other threads use the table. */
    void clear() noexcept
    {
        for (Slot& s : slots)
            s.sequence.store (0, std::memory_order_relaxed);
    }

private:
    static constexpr int kValueWords = (int) ((sizeof (Value) + 7) / 8);
    static constexpr int kProbes = kSlots < 4 ? kSlots : 4;

    struct Slot
    {
        std::atomic<uint32_t> sequence { 0 };
        std::atomic<uint64_t> stamp { 0 };
        std::atomic<uint64_t> key[kKeyWords] {};
        std::atomic<uint64_t> value[kValueWords] {};
    };

    static uint64_t hash (const Key& key) noexcept
    {
        uint64_t h = 0x9e3779b97f4a7c15ull;
        for (uint64_t w : key.words)
        {
            h ^= w;
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 32;
        }
        return h;
    }

    Slot slots[kSlots] {};
    std::atomic<uint64_t> clock { 0 };
};
} // namespace lumerand::dsp
