#include "ui/updates/UpdateRequestWorker.h"

#include "platform/Platform.h"

#if defined(__linux__)
 #include <sys/resource.h>
 #include <unistd.h>
#endif

namespace ostrel::updates
{
namespace
{
/** A background priority: a higher nice value for this thread only, so that a check never
    competes with audio or drawing. */
void lowerCurrentThreadPriority()
{
#if defined(__linux__)
    constexpr int utilityNice = 10;
    (void) ::setpriority (PRIO_PROCESS, (id_t) ::gettid(), utilityNice);
#endif
}
} // namespace

RequestWorker::RequestWorker (juce::String threadName) : name (std::move (threadName)) {}

RequestWorker::~RequestWorker()
{
    join();
}

bool RequestWorker::start (std::function<void()> task)
{
    if (started)
        return false;
    started = true;
    thread = std::thread ([threadName = name.toStdString(), task = std::move (task)] {
        lumerand::platform::setCurrentThreadName (threadName.c_str());
        lowerCurrentThreadPriority();
        task();
    });
    return true;
}

void RequestWorker::join()
{
    if (thread.joinable())
        thread.join();
}
} // namespace ostrel::updates
