#pragma once
// Guards for the objects a VST3 host holds of the track: the component (with its audio processor,
// unit info, connection point and context requirements), the edit controller (with every
// interface the framework's controller offers) and the editor view (with its scale support, and
// the host's frame and run loop as the view sees them). Each guard is one object per wrapped
// object that answers queryInterface for all the interfaces it guards, so a host that asks the
// component for its audio processor and back gets the same object, and counts its own
// references. Every call goes through to the wrapped object inside a try; an exception becomes
// the call's failure value (kInternalError, or zero, no view, no interface) and is noted once.
// Nothing here allocates on a call the audio thread makes.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <cstddef>

namespace lumerand::plugin::vst3
{
/** Interface ids the framework's component and controller ask each other for, to find their
    other half inside the bundle; no host knows them. A query for one goes to the wrapped object
    and returns what it returns. */
struct InnerIds
{
    const Steinberg::TUID* ids = nullptr;
    std::size_t count = 0;

    bool has (const Steinberg::TUID iid) const noexcept;
};

/** Hands the wrapped component a saved state: reads, bounds and checks it first. Called inside
    the guard, so it may throw. */
using StateFilter = Steinberg::tresult (*) (Steinberg::Vst::IComponent& theirs, Steinberg::IBStream& state);

/** Wraps a component, taking over the reference the caller holds of it. The guard comes with one
    reference. A null filter hands the state on as it is. */
Steinberg::Vst::IComponent* guardComponent (Steinberg::Vst::IComponent* theirs, InnerIds inner, StateFilter filter);

/** Wraps an edit controller, taking over the caller's reference; the views it makes are guarded. */
Steinberg::Vst::IEditController* guardController (Steinberg::Vst::IEditController* theirs, InnerIds inner);

/** Wraps a view, taking over the caller's reference. */
Steinberg::IPlugView* guardView (Steinberg::IPlugView* theirs);
} // namespace lumerand::plugin::vst3
