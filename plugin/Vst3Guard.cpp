// The VST3 entry points the bundle exports. The framework's client is compiled with its entry
// points renamed (plugin/CMakeLists.txt); these wrap them so that no exception crosses into the
// host, and the factory hands out the track's component and controller only behind their guards
// (plugin/Vst3Proxies.h). A saved state is read, bounded and checked before the client sees it:
// the client trusts the size word of its own trailer and would hand the track a length far
// beyond the bytes it holds.

#include "plugin/Guarded.h"
#include "plugin/StateRefusal.h"
#include "plugin/Vst3Proxies.h"
#include "processor/SavedState.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <public.sdk/source/common/memorystream.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <source_location>
#include <string_view>
#include <utility>
#include <vector>

using namespace Steinberg;

extern "C" IPluginFactory* PLUGIN_API juceGetPluginFactory();
extern "C" bool juceModuleEntry (void* sharedLibraryHandle);
extern "C" bool juceModuleExit();

namespace
{
using lumerand::plugin::guarded;

namespace vst3 = lumerand::plugin::vst3;

template <typename Call>
tresult guardedCall (Call&& call, std::source_location where = std::source_location::current()) noexcept
{
    return guarded (static_cast<tresult> (kInternalError), std::forward<Call> (call), where);
}

// ---- saved state ---------------------------------------------------------------------------

/** The framework's trailer after the track's chunk: private bytes, their count as a little-endian
    64-bit word, then this mark. */
constexpr std::string_view kTrailerMark = "JUCEPrivateData";
/** A state larger than the track's largest chunk with room for the trailer is refused unread. */
constexpr std::size_t kMaxStateBytes = static_cast<std::size_t> (lumerand::state::SavedState::kMaxChunkBytes) + 65536;
constexpr int kReadStep = 65536;

/** Reads the host's stream from its start, at most kMaxStateBytes + 1 bytes. */
std::vector<char> readBounded (IBStream& stream)
{
    std::vector<char> bytes;
    if (stream.seek (0, IBStream::kIBSeekSet, nullptr) != kResultOk)
        return bytes;
    std::vector<char> step (kReadStep);
    while (bytes.size() <= kMaxStateBytes)
    {
        int32 got = 0;
        const auto status = stream.read (step.data(), kReadStep, &got);
        if (got <= 0)
            break;
        bytes.insert (bytes.end(), step.data(), step.data() + std::min (got, kReadStep));
        if (status != kResultOk)
            break;
    }
    return bytes;
}

/** Why the state cannot go to the client, or empty. */
juce::String checkState (const std::vector<char>& bytes)
{
    if (bytes.empty())
        return "empty state";
    if (bytes.size() > kMaxStateBytes)
        return "state of more than " + juce::String (static_cast<juce::int64> (kMaxStateBytes)) + " bytes";
    const std::string_view all (bytes.data(), bytes.size());
    if (all.size() < kTrailerMark.size() || all.substr (all.size() - kTrailerMark.size()) != kTrailerMark)
        return {};
    // The client takes the count word and the 64-bit word before the private bytes from the end.
    constexpr std::size_t kFixed = kTrailerMark.size() + 2 * sizeof (std::uint64_t);
    std::uint64_t privateBytes = 0;
    if (all.size() >= kFixed)
        std::memcpy (&privateBytes, all.data() + all.size() - kTrailerMark.size() - sizeof (std::uint64_t), sizeof (privateBytes));
    if (all.size() < kFixed || privateBytes > all.size() - kFixed)
        return "state whose trailer claims more bytes than it holds";
    return {};
}

/** Hands the client only checked bytes of a saved state, in memory; a refused state reaches it
    as one byte, with the reason left for the track. */
tresult setCheckedState (Vst::IComponent& theirs, IBStream& state)
{
    auto bytes = readBounded (state);
    if (auto refusal = checkState (bytes); refusal.isNotEmpty())
    {
        lumerand::plugin::holdStateRefusal (refusal);
        char stand = 0;
        MemoryStream empty (&stand, 1);
        theirs.setState (&empty);
        lumerand::plugin::takeStateRefusal();
        return kResultFalse;
    }
    MemoryStream checked (bytes.data(), static_cast<TSize> (bytes.size()));
    return theirs.setState (&checked);
}

// ---- the factory -----------------------------------------------------------------------------

/** The factory the host holds: the client's, guarded, with the track's component wrapped. */
class GuardedFactory final : public IPluginFactory3
{
public:
    explicit GuardedFactory (IPluginFactory* theirs) : inner (theirs)
    {
        void* newest = nullptr;
        if (inner->queryInterface (IPluginFactory3::iid, &newest) == kResultOk)
            inner3 = static_cast<IPluginFactory3*> (newest);
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        const bool ours = FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IPluginFactory::iid)
                       || (inner3 != nullptr && (FUnknownPrivate::iidEqual (iid, IPluginFactory2::iid) || FUnknownPrivate::iidEqual (iid, IPluginFactory3::iid)));
        *obj = ours ? this : nullptr;
        if (! ours)
            return kNoInterface;
        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
        {
            guarded (0u, [&] {
                if (inner3 != nullptr)
                    inner3->release();
                return inner->release();
            });
            forget (this);
            delete this;
        }
        return left;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return guardedCall ([&] { return inner->getFactoryInfo (info); }); }
    int32 PLUGIN_API countClasses() override { return guarded (int32 {}, [&] { return inner->countClasses(); }); }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override { return guardedCall ([&] { return inner->getClassInfo (index, info); }); }
    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override { return guardedCall ([&] { return inner3->getClassInfo2 (index, info); }); }
    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        return guardedCall ([&] { return inner3->getClassInfoUnicode (index, info); });
    }
    tresult PLUGIN_API setHostContext (FUnknown* context) override { return guardedCall ([&] { return inner3->setHostContext (context); }); }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
    {
        return guardedCall ([&] {
            const auto kind = cid != nullptr ? classKind (cid) : Kind::other;
            if (obj == nullptr || iid == nullptr || kind == Kind::other)
                return inner->createInstance (cid, iid, obj);
            *obj = nullptr;
            const auto& asked = kind == Kind::component ? Vst::IComponent::iid : Vst::IEditController::iid;
            void* made = nullptr;
            if (const auto status = inner->createInstance (cid, asked, &made); status != kResultOk || made == nullptr)
                return status;
            FUnknown* guard = kind == Kind::component
                                ? static_cast<FUnknown*> (vst3::guardComponent (static_cast<Vst::IComponent*> (made), innerIds(), setCheckedState))
                                : static_cast<FUnknown*> (vst3::guardController (static_cast<Vst::IEditController*> (made), innerIds()));
            const auto status = guard->queryInterface (iid, obj);
            guard->release();
            return status;
        });
    }

    /** The one factory of the bundle's life, made at the host's first call. */
    static GuardedFactory* current;

private:
    ~GuardedFactory() = default;

    static void forget (GuardedFactory* factory)
    {
        if (current == factory)
            current = nullptr;
    }

    enum class Kind { component, controller, other };

    Kind classKind (FIDString cid)
    {
        for (int32 i = 0, n = inner->countClasses(); i < n; ++i)
        {
            PClassInfo info {};
            if (inner->getClassInfo (i, &info) != kResultOk || ! FUnknownPrivate::iidEqual (info.cid, cid))
                continue;
            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                return Kind::component;
            if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                return Kind::controller;
        }
        return Kind::other;
    }

    /** The ids the client's component and controller find each other by: their class ids, and
        the id of the client's processor object (made as the client makes it, from the maker's
        and the plug-in's codes). */
    vst3::InnerIds innerIds()
    {
        if (innerIdCount == 0)
        {
            const TUID processorId = INLINE_UID (0x0101ABAB, 0xABCDEF01, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);
            std::memcpy (clientIds[innerIdCount++], processorId, sizeof (TUID));
            for (int32 i = 0, n = inner->countClasses(); i < n && innerIdCount < std::size (clientIds); ++i)
                if (PClassInfo info {}; inner->getClassInfo (i, &info) == kResultOk)
                    std::memcpy (clientIds[innerIdCount++], info.cid, sizeof (TUID));
        }
        return { clientIds, innerIdCount };
    }

    IPluginFactory* inner;
    IPluginFactory3* inner3 = nullptr;
    std::atomic<uint32> references { 1 };
    TUID clientIds[3] {};
    std::size_t innerIdCount = 0;
};

GuardedFactory* GuardedFactory::current = nullptr;
} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return guarded (static_cast<IPluginFactory*> (nullptr), []() -> IPluginFactory* {
        if (GuardedFactory::current != nullptr)
        {
            GuardedFactory::current->addRef();
            return GuardedFactory::current;
        }
        auto* theirs = juceGetPluginFactory();
        if (theirs == nullptr)
            return nullptr;
        GuardedFactory::current = new GuardedFactory (theirs);
        return GuardedFactory::current;
    });
}

extern "C" SMTG_EXPORT_SYMBOL bool ModuleEntry (void* sharedLibraryHandle)
{
    return guarded (false, [&] { return juceModuleEntry (sharedLibraryHandle); });
}

extern "C" SMTG_EXPORT_SYMBOL bool ModuleExit()
{
    return guarded (false, [] { return juceModuleExit(); });
}
