// The LV2 entry points the bundle exports. The framework's client is compiled with its two entry
// points renamed (plugin/CMakeLists.txt); these wrap every function they hand a host so that no
// exception crosses into the host's C code, and check the saved-state text before the client
// decodes it: its decoder sizes a block from the text's byte count alone, so a damaged project
// holding "-1.<...>" would end the host with std::bad_alloc.

#include "plugin/Guarded.h"
#include "plugin/StateRefusal.h"
#include "processor/SavedState.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

extern "C" const LV2_Descriptor* juceLv2Descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juceLv2UiDescriptor (uint32_t index);

namespace
{
using lumerand::plugin::guarded;

// The descriptor is asked for once, at index 0, and kept in a function-local static. C++ makes
// that first call thread-safe, and if it throws the static stays unset and the next call asks
// again. Since it can throw, callers run it inside a guard.
const LV2_Descriptor& framework()
{
    static const LV2_Descriptor* const descriptor = juceLv2Descriptor (0);
    return *descriptor;
}

// Works as framework() does, for the window's descriptor. It is a separate static, so a host that
// loads no window does not make the client produce one.
const LV2UI_Descriptor& frameworkUi()
{
    static const LV2UI_Descriptor* const descriptor = juceLv2UiDescriptor (0);
    return *descriptor;
}

// Walks the host's array up to its null end; a null array counts as empty. The result is the
// feature's data pointer, typed as text only for the return, so the caller casts it to what the
// URI stands for. A feature with null data looks the same as a missing one.
const char* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return static_cast<const char*> ((*f)->data);
    return nullptr;
}

// ---- saved state ---------------------------------------------------------------------------

/** How one instance's host names the state text: its key and its type. */
struct StateKeys
{
    // Both stay 0 for an instance whose host offered no URID map. LV2 reserves 0 as "no id", so
    // such keys match nothing the client asks for by a mapped id, and Screen::retrieve hands
    // values on as they come.
    LV2_URID text = 0;
    LV2_URID string = 0;
};

// Instances are made and restored off the audio thread, so a locked table is fine here.
std::mutex keysLock;
// Filled by instantiate, read by keysFor and cleared entry by entry in cleanup, each time under
// keysLock.
std::map<LV2_Handle, StateKeys> keysByInstance;

// Returns a copy, so the lock is let go before the restore begins and the client does not run
// under it. An unknown instance gives zero keys.
StateKeys keysFor (LV2_Handle instance)
{
    const std::lock_guard lock (keysLock);
    const auto found = keysByInstance.find (instance);
    return found != keysByInstance.end() ? found->second : StateKeys {};
}

/** Stands between the client and the host's retrieve function: a state text that fails its
    check becomes an empty one, and the track is told why. */
struct Screen
{
    // The client calls this in place of the host's function. The handle it passes is the Screen
    // itself, which carries the host's real function and handle; the host fills in size and type
    // before they are read here.
    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<Screen*> (handle);
        const void* value = self.host (self.hostHandle, key, size, type, flags);
        // Only the track's own text is checked. A missing value, another key or another type goes
        // through untouched, as does a call that leaves no size or type to read.
        if (value == nullptr || key != self.keys.text || size == nullptr || type == nullptr || *type != self.keys.string)
            return value;
        if (auto refusal = lumerand::state::SavedState::checkStateText (static_cast<const char*> (value), *size); refusal.isNotEmpty())
        {
            // The reason must be held before the empty text is returned: the client then decodes
            // that text and calls the track's setStateInformation on this thread, which takes the
            // reason.
            lumerand::plugin::holdStateRefusal (refusal);
            *size = sizeof (kEmptyState);
            return kEmptyState;
        }
        return value;
    }

    // The count before the dot is 0, so no data follows it. Its sizeof is 3, two characters and
    // the terminating null, and static storage keeps the pointer good after retrieve has returned.
    static constexpr char kEmptyState[] = "0.";
    LV2_State_Retrieve_Function host;
    LV2_State_Handle hostHandle;
    StateKeys keys;
};

// The host's store function goes straight to the client, since only restoring is screened. A
// throw, also from the lookup of the client's interface, reaches the host as a failed save.
LV2_State_Status saveState (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle,
                            uint32_t flags, const LV2_Feature* const* features) noexcept
{
    return guarded (LV2_STATE_ERR_UNKNOWN, [&] {
        const auto* state = static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
        return state->save (instance, store, handle, flags, features);
    });
}

LV2_State_Status restoreState (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                               uint32_t flags, const LV2_Feature* const* features) noexcept
{
    return guarded (LV2_STATE_ERR_UNKNOWN, [&] {
        const auto* state = static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
        // Lives on this stack frame, so its address is good only until the client's restore
        // returns.
        Screen screen { retrieve, handle, keysFor (instance) };
        const auto status = state->restore (instance, &Screen::retrieve, &screen, flags, features);
        // A refusal the track did not take (the client found no state to hand it) is dropped.
        lumerand::plugin::takeStateRefusal();
        return status;
    });
}

// ---- the plug-in ---------------------------------------------------------------------------

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features) noexcept
{
    return guarded (LV2_Handle {}, [&] {
        // The client is given its own descriptor, not the guarded one the host passed in.
        auto* instance = framework().instantiate (&framework(), rate, bundle, features);
        const auto* map = reinterpret_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
        if (instance != nullptr && map != nullptr)
        {
            const auto textKey = std::string (JucePlugin_LV2URI) + ":StateString";
            // Both ids are mapped before the lock is taken, so the host's map function does not
            // run under it. The text key has to be the one the client stores its state under, or
            // retrieve would match nothing.
            const StateKeys keys { map->map (map->handle, textKey.c_str()), map->map (map->handle, LV2_ATOM__String) };
            const std::lock_guard lock (keysLock);
            keysByInstance[instance] = keys;
        }
        return instance;
    });
}

void cleanup (LV2_Handle instance) noexcept
{
    guarded ([&] {
        {
            // The entry goes before the instance does. Once the client has freed it, a new
            // instance may get the same address, and a late erase would take that one's keys. The
            // inner block ends the lock before the client's cleanup runs.
            const std::lock_guard lock (keysLock);
            keysByInstance.erase (instance);
        }
        framework().cleanup (instance);
    });
}

const void* extensionData (const char* uri) noexcept
{
    // Static because the host keeps the pointer. The state interface is answered here without
    // asking the client; for other URIs a throw reads as "not supported".
    static const LV2_State_Interface state { saveState, restoreState };
    if (uri != nullptr && std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    return guarded (static_cast<const void*> (nullptr), [&] { return framework().extension_data (uri); });
}

const LV2_Descriptor& guardedDescriptor()
{
    // Lambdas without captures convert to the plain function pointers LV2 wants. Each holds an
    // inner lambda of its own type, so a throw in run is noted apart from one in activate.
    static const LV2_Descriptor descriptor {
        framework().URI,
        instantiate,
        [] (LV2_Handle instance, uint32_t port, void* data) noexcept { guarded ([&] { framework().connect_port (instance, port, data); }); },
        [] (LV2_Handle instance) noexcept { guarded ([&] { framework().activate (instance); }); },
        [] (LV2_Handle instance, uint32_t samples) noexcept { guarded ([&] { framework().run (instance, samples); }); },
        [] (LV2_Handle instance) noexcept { guarded ([&] { framework().deactivate (instance); }); },
        cleanup,
        extensionData,
    };
    return descriptor;
}

// ---- the window ------------------------------------------------------------------------------

template <typename Interface>
const Interface* frameworkUiInterface (const char* uri)
{
    // Used by the wrappers without a null test: uiExtensionData hands a wrapper out only after the
    // client has answered the same URI with an interface.
    return static_cast<const Interface*> (frameworkUi().extension_data (uri));
}

// Each of the window's interfaces, called through with nothing thrown out; a window that throws
// asks to be closed (non-zero from idle and resize).
const void* uiExtensionData (const char* uri) noexcept
{
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle ui) noexcept {
        return guarded (1, [&] { return frameworkUiInterface<LV2UI_Idle_Interface> (LV2_UI__idleInterface)->idle (ui); });
    } };
    // The handle field stays null; the window's handle arrives as the first argument and is
    // forwarded.
    static const LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle ui, int width, int height) noexcept {
        return guarded (1, [&] { return frameworkUiInterface<LV2UI_Resize> (LV2_UI__resize)->ui_resize (ui, width, height); });
    } };
    static const LV2_Options_Interface options {
        [] (LV2_Handle ui, LV2_Options_Option* wanted) noexcept {
            return guarded (static_cast<uint32_t> (LV2_OPTIONS_ERR_UNKNOWN),
                            [&] { return frameworkUiInterface<LV2_Options_Interface> (LV2_OPTIONS__interface)->get (ui, wanted); });
        },
        [] (LV2_Handle ui, const LV2_Options_Option* given) noexcept {
            return guarded (static_cast<uint32_t> (LV2_OPTIONS_ERR_UNKNOWN),
                            [&] { return frameworkUiInterface<LV2_Options_Interface> (LV2_OPTIONS__interface)->set (ui, given); });
        },
    };

    return guarded (static_cast<const void*> (nullptr), [&]() -> const void* {
        // The client is asked first, so a wrapper is offered only for an interface the client
        // really has.
        const void* theirs = frameworkUi().extension_data (uri);
        if (theirs == nullptr)
            return nullptr;
        if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
            return &idle;
        if (std::strcmp (uri, LV2_UI__resize) == 0)
            return &resize;
        if (std::strcmp (uri, LV2_OPTIONS__interface) == 0)
            return &options;
        return theirs;
    });
}

const LV2UI_Descriptor& guardedUiDescriptor()
{
    static const LV2UI_Descriptor descriptor {
        frameworkUi().URI,
        [] (const LV2UI_Descriptor*, const char* plugin, const char* bundle, LV2UI_Write_Function write,
            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) noexcept {
            // A throw gives a null handle, which LV2 hosts read as a window that could not be
            // made.
            return guarded (LV2UI_Handle {}, [&] {
                return frameworkUi().instantiate (&frameworkUi(), plugin, bundle, write, controller, widget, features);
            });
        },
        [] (LV2UI_Handle ui) noexcept { guarded ([&] { frameworkUi().cleanup (ui); }); },
        [] (LV2UI_Handle ui, uint32_t port, uint32_t size, uint32_t format, const void* buffer) noexcept {
            guarded ([&] { frameworkUi().port_event (ui, port, size, format, buffer); });
        },
        uiExtensionData,
    };
    return descriptor;
}
} // namespace

// Index 0 is the one plug-in; null for other indices ends the host's enumeration. The first call
// builds the guarded descriptor, which runs the client's entry point, hence the guard here too.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? guarded (static_cast<const LV2_Descriptor*> (nullptr), [] { return &guardedDescriptor(); }) : nullptr;
}

// The same scheme for the window: one descriptor at index 0, built inside the guard on first use.
LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? guarded (static_cast<const LV2UI_Descriptor*> (nullptr), [] { return &guardedUiDescriptor(); }) : nullptr;
}
