// The decode time of picture files made to keep a decoder busy, each at the largest size its
// kind allows: a progressive JPEG of 20000 empty scans (the decode stops at its scan limit), the
// same with damaged data after its fifth scan, a sound JPEG of just under the limit (the most a
// JPEG may cost), and a PNG whose rows are followed by 2 GiB of deflated zeros. Each is decoded
// as a picture and as the check a room's load makes of its plates. Beside them, sound JPEGs of
// random pixels at the highest quality within the byte cap (the most coded data a plate holds):
// arithmetic-coded, one sequential and one progressive of 63 scans, which are refused from their
// headers, and the same two Huffman-coded, the dearest JPEGs a decode accepts.

#include "tests/stageview/PictureBombs.h"
#include "ui/stage/PictureFile.h"

#include <benchmark/benchmark.h>

#include <map>

namespace
{
namespace picturefile = lumerand::ui::picturefile;
namespace bombs = lumerand::test::bombs;
using Kind = picturefile::Kind;

enum Bomb
{
    manyScans,
    damagedScans,
    scansAtTheLimit,
    trailingData,
    arithmeticNoise,
    arithmeticNoiseManyScans,
    huffmanNoise,
    huffmanNoiseManyScans
};

/** The widest plate the generator draws, progressive at the encoder's 4:2:0. */
constexpr juce::Point<int> kWidestPlate { 5120, 2880 };

int sideOf (Kind kind) { return kind == Kind::plate ? 4096 : kind == Kind::haze ? 2048 : 1024; }

/** Made once per run: the PNG's 2 GiB take a few seconds to deflate. */
const std::string& fileOf (Bomb bomb, Kind kind)
{
    static std::map<std::pair<Bomb, Kind>, std::string> made;
    auto& bytes = made[{ bomb, kind }];
    if (! bytes.empty())
        return bytes;
    const int side = sideOf (kind);
    switch (bomb)
    {
        case manyScans:
            bytes = bombs::jpegScanBomb (side, side, 20000);
            break;
        case damagedScans:
            bytes = bombs::jpegScanBomb (side, side, 20000, 4);
            break;
        case scansAtTheLimit:
            bytes = bombs::jpegScanBomb (side, side, picturefile::kMaxJpegScans - 1);
            break;
        case trailingData:
            bytes = bombs::pngTrailingBomb (side, side, (size_t) 2 << 30);
            break;
        case arithmeticNoise:
        case arithmeticNoiseManyScans:
        case huffmanNoise:
        case huffmanNoiseManyScans:
        {
            const bool many = bomb == arithmeticNoiseManyScans || bomb == huffmanNoiseManyScans;
            const bool arithmetic = bomb == arithmeticNoise || bomb == arithmeticNoiseManyScans;
            // The highest quality whose largest plate stays within the byte cap; a progressive
            // plate as wide as the generator's widest.
            const int quality = arithmetic ? 95 : 90;
            const bool widest = many && kind == Kind::plate;
            bytes = bombs::encodedJpeg (widest ? kWidestPlate.x : side, widest ? kWidestPlate.y : side, JCS_YCbCr,
                                        { arithmetic, many, true, many, quality });
            break;
        }
    }
    return bytes;
}

void decodeBomb (benchmark::State& state, Bomb bomb, Kind kind, picturefile::Output output)
{
    const auto& bytes = fileOf (bomb, kind);
    picturefile::Picture picture;
    for (auto _ : state)
        benchmark::DoNotOptimize (picture = picturefile::decode (bytes.data(), bytes.size(), kind, output));
    state.counters["file_KB"] = (double) bytes.size() / 1024.0;
    state.counters["read_KB"] = (double) picture.bytesRead / 1024.0;
    state.counters["scans"] = picture.scans;
    state.counters["decoded"] = picture.fault.isEmpty() ? 1 : 0;
}

constexpr auto kPicture = picturefile::Output::picture;
constexpr auto kCheck = picturefile::Output::check;

BENCHMARK_CAPTURE (decodeBomb, plate_manyScans, manyScans, Kind::plate, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, plate_damagedScans, damagedScans, Kind::plate, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, plate_scansAtTheLimit, scansAtTheLimit, Kind::plate, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, plate_scansAtTheLimit_check, scansAtTheLimit, Kind::plate, kCheck)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, plate_trailingData, trailingData, Kind::plate, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, plate_trailingData_check, trailingData, Kind::plate, kCheck)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, plate_arithmeticNoise, arithmeticNoise, Kind::plate, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, plate_arithmeticNoise_check, arithmeticNoise, Kind::plate, kCheck)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, plate_arithmeticNoiseManyScans, arithmeticNoiseManyScans, Kind::plate, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, plate_huffmanNoise, huffmanNoise, Kind::plate, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, plate_huffmanNoise_check, huffmanNoise, Kind::plate, kCheck)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, plate_huffmanNoiseManyScans, huffmanNoiseManyScans, Kind::plate, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, plate_huffmanNoiseManyScans_check, huffmanNoiseManyScans, Kind::plate, kCheck)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, haze_arithmeticNoise, arithmeticNoise, Kind::haze, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, sprite_arithmeticNoise, arithmeticNoise, Kind::sprite, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, haze_manyScans, manyScans, Kind::haze, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, haze_scansAtTheLimit, scansAtTheLimit, Kind::haze, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, haze_trailingData, trailingData, Kind::haze, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, sprite_manyScans, manyScans, Kind::sprite, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, sprite_scansAtTheLimit, scansAtTheLimit, Kind::sprite, kPicture)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeBomb, sprite_trailingData, trailingData, Kind::sprite, kPicture)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
