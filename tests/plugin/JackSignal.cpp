// Stands where a user's audio interface would around a JACK host: plays reproducible noise into
// another client's two audio inputs and records its two outputs.
//
//   plugin_JackSignal <client> <seconds> <file>
//
// Waits (bounded) for <client>:audio_in_1/2 and audio_out_1/2, connects them, lets half a second
// pass, then records. <file> gets float32 rows (input, left output, right output), one per frame;
// the input of a row is what went into the client in the same JACK cycle. Both channels get the
// same signal, like a mono track. Exit status 0 on success; the reason for a failure on stderr.

#include "tests/support/Noise.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr size_t kNoiseLength = size_t { 1 } << 17;
constexpr float kNoiseScale = 0.25f;
constexpr double kSettleSeconds = 0.5;
constexpr auto kPortWait = std::chrono::seconds (120);
// Generous for a loaded machine: the dummy backend runs in real time, so recording takes about
// as long as the audio lasts.
constexpr auto kRecordSlack = std::chrono::seconds (120);

// Feeds the target. Its own client, so that the graph runs player, target, recorder in one cycle
// (one client on both sides would close a loop).
struct Player
{
    jack_client_t* client = nullptr;
    jack_port_t* out[2] {};
    const std::vector<float>* noise = nullptr;

    static int process (jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<Player*> (arg);
        const jack_nframes_t start = jack_last_frame_time (self.client);
        auto* left = static_cast<float*> (jack_port_get_buffer (self.out[0], n));
        auto* right = static_cast<float*> (jack_port_get_buffer (self.out[1], n));
        for (jack_nframes_t i = 0; i < n; ++i)
            left[i] = right[i] = (*self.noise)[(start + i) % kNoiseLength];
        return 0;
    }
};

// Records the target once armed; rows are preallocated, the callback only copies.
struct Recorder
{
    jack_client_t* client = nullptr;
    jack_port_t* in[2] {};
    const std::vector<float>* noise = nullptr;
    std::vector<float> rows;
    size_t settleFrames = 0;
    std::atomic<bool> armed { false };
    std::atomic<size_t> skipped { 0 };
    std::atomic<size_t> recorded { 0 };

    static int process (jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<Recorder*> (arg);
        if (! self.armed.load (std::memory_order_acquire))
            return 0;
        const jack_nframes_t start = jack_last_frame_time (self.client);
        const auto* left = static_cast<const float*> (jack_port_get_buffer (self.in[0], n));
        const auto* right = static_cast<const float*> (jack_port_get_buffer (self.in[1], n));
        size_t skipped = self.skipped.load (std::memory_order_relaxed);
        size_t done = self.recorded.load (std::memory_order_relaxed);
        const size_t capacity = self.rows.size() / 3;
        for (jack_nframes_t i = 0; i < n && done < capacity; ++i)
        {
            if (skipped < self.settleFrames)
            {
                ++skipped;
                continue;
            }
            float* row = &self.rows[3 * done++];
            row[0] = (*self.noise)[(start + i) % kNoiseLength];
            row[1] = left[i];
            row[2] = right[i];
        }
        self.skipped.store (skipped, std::memory_order_relaxed);
        self.recorded.store (done, std::memory_order_release);
        return 0;
    }
};

int fail (const std::string& why)
{
    std::fprintf (stderr, "plugin_JackSignal: %s\n", why.c_str());
    return 1;
}

jack_client_t* open (const std::string& name)
{
    jack_status_t status {};
    return jack_client_open (name.c_str(), JackNoStartServer, &status);
}

bool hasPorts (jack_client_t* client, const std::string& target)
{
    for (const char* port : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2" })
        if (jack_port_by_name (client, (target + ":" + port).c_str()) == nullptr)
            return false;
    return true;
}

bool connect (jack_client_t* client, const std::string& from, const std::string& to)
{
    const int result = jack_connect (client, from.c_str(), to.c_str());
    return result == 0 || result == EEXIST;
}

// The target's ports appear when its host registers them, and take connections only once the host
// has activated its client: try until both have happened, with a bound.
bool connectTo (Player& player, Recorder& recorder, const std::string& stem, const std::string& target)
{
    const auto deadline = std::chrono::steady_clock::now() + kPortWait;
    for (;;)
    {
        bool connected = hasPorts (recorder.client, target);
        for (int ch = 1; ch <= 2 && connected; ++ch)
        {
            const auto n = std::to_string (ch);
            connected = connect (player.client, stem + "-play:out_" + n, target + ":audio_in_" + n)
                        && connect (recorder.client, target + ":audio_out_" + n, stem + "-rec:in_" + n);
        }
        if (connected)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

bool writeRows (const std::string& path, const std::vector<float>& rows)
{
    std::ofstream file (path, std::ios::binary);
    file.write (reinterpret_cast<const char*> (rows.data()), static_cast<std::streamsize> (rows.size() * sizeof (float)));
    return static_cast<bool> (file);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
        return fail ("usage: plugin_JackSignal <client> <seconds> <file>");
    const std::string target = argv[1];
    const double seconds = std::atof (argv[2]);
    const std::string path = argv[3];
    if (seconds <= 0.0)
        return fail ("the length must be positive");

    // Connecting while the target's host is still starting fails on purpose and is tried again;
    // this program says itself what went wrong in the end.
    jack_set_error_function ([] (const char*) {});
    const auto noise = lumerand::test::noise (kNoiseLength, 7, kNoiseScale);
    const std::string stem = "probe-" + std::to_string (::getpid());
    Player player;
    Recorder recorder;
    player.noise = recorder.noise = &noise;
    player.client = open (stem + "-play");
    recorder.client = open (stem + "-rec");
    if (player.client == nullptr || recorder.client == nullptr)
        return fail ("no JACK server to connect to");

    const double rate = jack_get_sample_rate (recorder.client);
    recorder.rows.assign (3 * static_cast<size_t> (seconds * rate), 0.0f);
    recorder.settleFrames = static_cast<size_t> (kSettleSeconds * rate);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto n = std::to_string (ch + 1);
        player.out[ch] = jack_port_register (player.client, ("out_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        recorder.in[ch] = jack_port_register (recorder.client, ("in_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (player.out[ch] == nullptr || recorder.in[ch] == nullptr)
            return fail ("cannot register ports");
    }
    jack_set_process_callback (player.client, &Player::process, &player);
    jack_set_process_callback (recorder.client, &Recorder::process, &recorder);
    if (jack_activate (player.client) != 0 || jack_activate (recorder.client) != 0)
        return fail ("cannot activate the clients");

    if (! connectTo (player, recorder, stem, target))
        return fail ("could not connect to client '" + target + "' in time");
    recorder.armed.store (true, std::memory_order_release);

    const size_t wanted = recorder.rows.size() / 3;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds + kSettleSeconds) + kRecordSlack;
    while (recorder.recorded.load (std::memory_order_acquire) < wanted)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return fail ("recorded " + std::to_string (recorder.recorded.load()) + " of " + std::to_string (wanted) + " frames in time");
        if (! hasPorts (recorder.client, target))
            return fail ("client '" + target + "' went away while recording");
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    jack_client_close (recorder.client);
    jack_client_close (player.client);
    return writeRows (path, recorder.rows) ? 0 : fail ("cannot write " + path);
}
