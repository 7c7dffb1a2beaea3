#include "ui/stage/PictureCodecs.h"

#include "platform/Platform.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

namespace lumerand::ui::picturefile::codecs
{
namespace
{
// libpng and libjpeg report a fatal error by calling our handler, which must not return: it
// longjmps back to the function that called setjmp. Jumping over a C++ object with a destructor
// is undefined, so everything such a function touches lives in a job record in its caller's
// frame, and the function itself holds nothing but plain values.

constexpr size_t kMessageBytes = 200;

void keepMessage (char (&into)[kMessageBytes], const char* text)
{
    std::snprintf (into, kMessageBytes, "%s", text != nullptr ? text : "unknown error");
}

juce::Image newPicture (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
}

/** Line pointers of a software picture stay valid while it lives. */
void linesOf (juce::Image& image, std::vector<unsigned char*>& lines)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    lines.resize ((size_t) data.height);
    for (int y = 0; y < data.height; ++y)
        lines[(size_t) y] = data.getLinePointer (y);
}

/** The decoders write straight ARGB (blue, green, red, alpha in memory); premultiply in place. */
void premultiply (const std::vector<unsigned char*>& lines, int w)
{
    for (auto* line : lines)
    {
        auto* p = reinterpret_cast<juce::PixelARGB*> (line);
        for (int x = 0; x < w; ++x)
            p[x].premultiply();
    }
}

Picture failed (const juce::String& why) { return { {}, "cannot be decoded (" + why + ")" }; }

// ---- PNG -----------------------------------------------------------------------------------------
struct PngJob
{
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    int w = 0, h = 0;
    bool keep = true;
    juce::Image image;
    std::vector<unsigned char*> lines;
    /** One row's memory for a check. */
    std::vector<unsigned char> scratch;
    /** Rows that carry data, and those libpng has handed through so far. */
    int rowsWanted = 0, rowsDone = 0;
    const Stop* stop = nullptr;
    char message[kMessageBytes] {};
};

template <typename Job>
bool stopped (const Job& job) noexcept
{
    return job.stop != nullptr && job.stop->load (std::memory_order_relaxed);
}

void pngError (png_structp png, png_const_charp text)
{
    keepMessage (static_cast<PngJob*> (png_get_error_ptr (png))->message, text);
    png_longjmp (png, 1);
}

void pngWarning (png_structp, png_const_charp) {}

void pngRead (png_structp png, png_bytep out, size_t length)
{
    auto& job = *static_cast<PngJob*> (png_get_io_ptr (png));
    // After the last row libpng would inflate whatever compressed data follows it (gigabytes
    // from a few megabytes of file); the picture is whole, so the decode ends here.
    if (job.rowsWanted > 0 && job.rowsDone == job.rowsWanted)
        png_error (png, "the rows are complete");
    if (length > job.size - job.at)
        png_error (png, "the file is cut short");
    if (stopped (job))
        png_error (png, kStoppedFault);
    std::memcpy (out, job.data + job.at, length);
    job.at += length;
}

/** Called for each row that carries data, once it is read and before it is stored. */
void pngRowRead (png_structp png, png_row_infop, png_bytep)
{
    auto& job = *static_cast<PngJob*> (png_get_error_ptr (png));
    if (stopped (job))
        png_error (png, kStoppedFault);
    ++job.rowsDone;
}

/** Rows that carry data: every row, or in an interlaced file the rows of each of the seven
    passes that holds pixels. */
int rowsWithData (int w, int h, bool interlaced)
{
    if (! interlaced)
        return h;
    struct Pass
    {
        int x0, dx, y0, dy;
    };
    static constexpr Pass kPasses[] = { { 0, 8, 0, 8 }, { 4, 8, 0, 8 }, { 0, 4, 4, 8 }, { 2, 4, 0, 4 },
                                        { 0, 2, 2, 4 }, { 1, 2, 0, 2 }, { 0, 1, 1, 2 } };
    int rows = 0;
    for (const auto& p : kPasses)
        if (w > p.x0 && h > p.y0)
            rows += (h - p.y0 + p.dy - 1) / p.dy;
    return rows;
}

/** Allocations that may throw happen outside the jump's reach: the picture, or for a check
    one row of `rowBytes`. */
template <typename Job>
bool preparePicture (Job& job, size_t rowBytes = 0) noexcept
{
    try
    {
        if (! job.keep)
        {
            job.scratch.resize (rowBytes);
            return true;
        }
        job.image = newPicture (job.w, job.h);
        linesOf (job.image, job.lines);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool runPng (png_structp png, png_infop info, PngJob& job)
{
    if (setjmp (png_jmpbuf (png)) != 0)
        return job.rowsWanted > 0 && job.rowsDone == job.rowsWanted;
    png_set_read_fn (png, &job, pngRead);
    // libpng checks the header against these itself; text and profile chunks are kept small.
    png_set_user_limits (png, (png_uint_32) job.w, (png_uint_32) job.h);
    png_set_chunk_cache_max (png, 64);
    png_set_chunk_malloc_max (png, 1 << 20);
    png_read_info (png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR (png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if ((int) w != job.w || (int) h != job.h)
        png_error (png, "the header changed");
    if (depth == 16)
        png_set_strip_16 (png);
    if (colour == PNG_COLOR_TYPE_PALETTE || depth < 8)
        png_set_expand (png);
    if (png_get_valid (png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha (png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb (png);
    png_set_bgr (png);
    png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
    png_set_read_user_transform_fn (png, pngRowRead);
    const int passes = png_set_interlace_handling (png);
    png_read_update_info (png, info);
    const size_t rowBytes = (size_t) job.w * 4;
    if (png_get_rowbytes (png, info) != rowBytes)
        png_error (png, "an unexpected row layout");
    if (! preparePicture (job, rowBytes))
        png_error (png, "no memory for the picture");
    job.rowsWanted = rowsWithData (job.w, job.h, interlace != PNG_INTERLACE_NONE);
    // As png_read_image reads, pass by pass; there is no png_read_end (see pngRead).
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < job.h; ++y)
            png_read_row (png, job.keep ? job.lines[(size_t) y] : job.scratch.data(), nullptr);
    return true;
}

// ---- JPEG ----------------------------------------------------------------------------------------
struct JpegJob
{
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    jpeg_progress_mgr progress {};
    std::jmp_buf jump;
    int w = 0, h = 0;
    bool keep = true;
    juce::Image image;
    std::vector<unsigned char*> lines;
    std::vector<unsigned char> scratch;
    const Stop* stop = nullptr;
    /** The processor time the decode may cost, and the thread's clock at which it has. */
    int cpuMs = kMaxJpegCpuMs;
    int64_t cpuDeadlineMicros = 0;
    char message[kMessageBytes] {};
};

constexpr const char* kWorkMemoryFault = "needs more decoder memory than a picture of its size";

JpegJob& jobOf (j_common_ptr c) { return *static_cast<JpegJob*> (c->client_data); }

void jpegMessage (j_common_ptr c, char (&into)[kMessageBytes])
{
    char text[JMSG_LENGTH_MAX] {};
    (*c->err->format_message) (c, text);
    keepMessage (into, text);
}

[[noreturn]] void jpegError (j_common_ptr c)
{
    auto& job = jobOf (c);
    // libjpeg's words for its memory cap name a feature of its own build, not what is wrong
    // with the file.
    if (c->err->msg_code == JERR_NO_BACKING_STORE)
        keepMessage (job.message, kWorkMemoryFault);
    else
        jpegMessage (c, job.message);
    std::longjmp (job.jump, 1);
}

/** Level -1 is a warning about damaged data (cut short, a bad code, a scan out of order): the
    decode ends at once, since libjpeg would otherwise read on through every scan first. The
    rest is tracing. */
void jpegEmit (j_common_ptr c, int level)
{
    if (level < 0)
        jpegError (c);
}

void jpegOutput (j_common_ptr) {}

/** Called before each row of input is taken in, the scans of a progressive file included. */
void jpegProgress (j_common_ptr c)
{
    auto& job = jobOf (c);
    if (reinterpret_cast<j_decompress_ptr> (c)->input_scan_number > kMaxJpegScans)
    {
        std::snprintf (job.message, kMessageBytes, "more than %d scans", kMaxJpegScans);
        std::longjmp (job.jump, 1);
    }
    if (stopped (job))
    {
        keepMessage (job.message, kStoppedFault);
        std::longjmp (job.jump, 1);
    }
    if (platform::threadCpuMicros() > job.cpuDeadlineMicros)
    {
        std::snprintf (job.message, kMessageBytes, "more than %d ms of processor time", job.cpuMs);
        std::longjmp (job.jump, 1);
    }
}

constexpr const char* kArithmeticFault = "arithmetic-coded: only Huffman-coded JPEG is read";

/** A check decodes at an eighth of the size: every coefficient is still read, but the picture
    is an eighth of the rows and columns. */
constexpr int kCheckScale = 8;

/** Room for libjpeg's buffers besides the coefficients: tables, the input and a few rows of
    samples per channel, a few megabytes at 8192 pixels a side. */
constexpr size_t kJpegBufferBytes = 16 << 20;

/** Rows or columns of 8 x 8 blocks a side of `pixels` takes, with the most padding sampling
    factors add (up to 3 blocks). */
size_t blocksFor (int pixels) { return ((size_t) pixels + 7) / 8 + 3; }

/** The coefficient memory libjpeg keeps for the whole picture: none for a single scan, which
    it decodes row by row, else every channel's blocks, each padded to its sampling factors. */
size_t coefficientBytes (jpeg_decompress_struct& info)
{
    if (! jpeg_has_multiple_scans (&info))
        return 0;
    const auto roundUp = [] (size_t n, int step) { return step > 0 ? (n + (size_t) step - 1) / (size_t) step * (size_t) step : n; };
    size_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c)
    {
        const auto& channel = info.comp_info[c];
        bytes += roundUp (channel.width_in_blocks, channel.h_samp_factor) * roundUp (channel.height_in_blocks, channel.v_samp_factor)
               * sizeof (JBLOCK);
    }
    return bytes;
}

bool runJpeg (JpegJob& job, const unsigned char* data, size_t size)
{
    if (setjmp (job.jump) != 0)
        return false;
    auto* info = &job.info;
    jpeg_create_decompress (info);
    info->client_data = &job;
    info->progress = &job.progress;
    jpeg_mem_src (info, data, (unsigned long) size);
    jpeg_read_header (info, TRUE);
    // A file of several scans keeps every coefficient until its last scan: libjpeg may use
    // what the header calls for, which a sound file (one or three channels, none larger than
    // the picture) holds to three full-size channels. Beyond its cap libjpeg would ask for
    // backing store, which this build lacks; such a file is refused here, in its own words.
    const size_t coefficients = coefficientBytes (*info);
    if (coefficients > 3 * blocksFor (job.w) * blocksFor (job.h) * sizeof (JBLOCK))
    {
        keepMessage (job.message, kWorkMemoryFault);
        return false;
    }
    info->mem->max_memory_to_use = (long) (coefficients + kJpegBufferBytes);
    // Arithmetic decoding costs over ten times what Huffman decoding does per byte (a plate of
    // noise within the byte cap: 5 s against 0.4 s), a check at an eighth of the size as much,
    // since every coefficient is still decoded. The rooms' pictures are Huffman-coded, so an
    // arithmetic-coded file is refused here, before any of its coded data.
    if (info->arith_code)
    {
        keepMessage (job.message, kArithmeticFault);
        return false;
    }
    info->out_color_space = JCS_EXT_BGRA;
    if (! job.keep)
    {
        info->scale_num = 1;
        info->scale_denom = kCheckScale;
    }
    jpeg_calc_output_dimensions (info);
    const auto scaled = [&] (int side) { return job.keep ? side : (side + kCheckScale - 1) / kCheckScale; };
    if ((int) info->output_width != scaled (job.w) || (int) info->output_height != scaled (job.h)
        || info->output_components != 4)
    {
        keepMessage (job.message, "the frame is not the size its header states");
        return false;
    }
    // Started first, so that a file whose own buffers pass the cap fails before the picture
    // is asked for.
    jpeg_start_decompress (info);
    if (! preparePicture (job, (size_t) info->output_width * 4))
    {
        keepMessage (job.message, "no memory for the picture");
        return false;
    }
    while (info->output_scanline < info->output_height)
    {
        JSAMPROW row = job.keep ? job.lines[info->output_scanline] : job.scratch.data();
        if (jpeg_read_scanlines (info, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress (info);
    return true;
}

// ---- GIF -----------------------------------------------------------------------------------------
class GifReader
{
public:
    GifReader (const unsigned char* d, size_t n) : data (d), size (n) {}

    bool has (size_t n) const { return n <= size - at; }
    int byte() { return has (1) ? data[at++] : -1; }
    int word()
    {
        const int lo = byte(), hi = byte();
        return lo < 0 || hi < 0 ? -1 : lo | (hi << 8);
    }
    bool skip (size_t n)
    {
        if (! has (n))
            return false;
        at += n;
        return true;
    }
    /** Data sub-blocks up to their zero terminator, appended to `into` when given. */
    bool blocks (std::vector<unsigned char>* into)
    {
        for (;;)
        {
            const int n = byte();
            if (n < 0 || ! has ((size_t) n))
                return false;
            if (n == 0)
                return true;
            if (into != nullptr)
                into->insert (into->end(), data + at, data + at + n);
            at += (size_t) n;
        }
    }
    const unsigned char* here() const { return data + at; }
    size_t position() const { return at; }

private:
    const unsigned char* data;
    size_t size;
    size_t at = 0;
};

/** Decodes LZW codes into palette indices until `out` is full. Returns null on success, else
    what is wrong. */
const char* unpackLzw (const std::vector<unsigned char>& codes, int minimum, std::vector<unsigned char>& out)
{
    constexpr int kMaxCodes = 4096;
    const int clear = 1 << minimum, end = clear + 1;
    std::vector<unsigned short> prefix (kMaxCodes);
    std::vector<unsigned char> suffix (kMaxCodes), stack (kMaxCodes + 1);
    for (int i = 0; i < clear; ++i)
        suffix[(size_t) i] = (unsigned char) i;
    int width = minimum + 1, next = end + 1, previous = -1;
    size_t bit = 0, written = 0;
    const size_t bits = codes.size() * 8;
    // Writes the string of a code (a chain of prefixes, so it comes back to front); returns
    // its first index.
    const auto emit = [&] (int code)
    {
        int n = 0;
        while (code >= clear && n < kMaxCodes)
        {
            stack[(size_t) n++] = suffix[(size_t) code];
            code = prefix[(size_t) code];
        }
        stack[(size_t) n++] = (unsigned char) code;
        for (int i = n - 1; i >= 0 && written < out.size(); --i)
            out[written++] = stack[(size_t) i];
        return code;
    };
    while (written < out.size())
    {
        if (bit + (size_t) width > bits)
            return "the picture data is cut short";
        int code = 0;
        for (int i = 0; i < width; ++i, ++bit)
            code |= ((codes[bit >> 3] >> (bit & 7)) & 1) << i;
        if (code == clear)
        {
            width = minimum + 1;
            next = end + 1;
            previous = -1;
            continue;
        }
        if (code == end)
            return "the picture data ends early";
        int first;
        if (code < next)
        {
            first = emit (code);
        }
        else if (code == next && previous >= 0)
        {
            // The string of the previous code followed by its own first index.
            first = emit (previous);
            if (written < out.size())
                out[written++] = (unsigned char) first;
        }
        else
        {
            return "a code out of sequence";
        }
        if (previous >= 0 && next < kMaxCodes)
        {
            prefix[(size_t) next] = (unsigned short) previous;
            suffix[(size_t) next] = (unsigned char) first;
            ++next;
            if (next == (1 << width) && width < 12)
                ++width;
        }
        previous = code;
    }
    return nullptr;
}
} // namespace

Picture png (const unsigned char* data, size_t size, int w, int h, bool keep, const Stop* stop)
{
    PngJob job;
    job.stop = stop;
    job.data = data;
    job.size = size;
    job.w = w;
    job.h = h;
    job.keep = keep;
    png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, &job, pngError, pngWarning);
    if (png == nullptr)
        return failed ("no memory for the decoder");
    png_infop info = png_create_info_struct (png);
    const bool ok = info != nullptr && runPng (png, info, job);
    png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr);
    auto out = ok ? Picture() : failed (job.message);
    out.bytesRead = job.at;
    if (ok && keep)
    {
        premultiply (job.lines, w);
        out.image = std::move (job.image);
    }
    return out;
}

Picture jpeg (const unsigned char* data, size_t size, int w, int h, bool keep, const Stop* stop, int cpuMs)
{
    JpegJob job;
    job.stop = stop;
    job.cpuMs = cpuMs;
    job.cpuDeadlineMicros = platform::threadCpuMicros() + (int64_t) cpuMs * 1000;
    job.w = w;
    job.h = h;
    job.keep = keep;
    job.info.err = jpeg_std_error (&job.errors);
    job.errors.error_exit = jpegError;
    job.errors.emit_message = jpegEmit;
    job.errors.output_message = jpegOutput;
    job.progress.progress_monitor = jpegProgress;
    job.info.client_data = &job;
    const bool ok = runJpeg (job, data, size);
    auto out = ok ? Picture { std::move (job.image), {} } : failed (job.message);
    out.scans = job.info.input_scan_number;
    out.bytesRead = job.info.src != nullptr ? size - job.info.src->bytes_in_buffer : 0;
    jpeg_destroy_decompress (&job.info);
    return out;
}

namespace
{
Picture gifFrame (GifReader& in, int w, int h, bool keep);
}

Picture gif (const unsigned char* data, size_t size, int w, int h, bool keep)
{
    GifReader in (data, size);
    auto out = gifFrame (in, w, h, keep);
    out.bytesRead = in.position();
    return out;
}

namespace
{
Picture gifFrame (GifReader& in, int w, int h, bool keep)
{
    if (! in.skip (6) || in.word() != w || in.word() != h)
        return failed ("the header is cut short");
    const int screenFlags = in.byte();
    if (screenFlags < 0 || ! in.skip (2))
        return failed ("the header is cut short");
    juce::PixelARGB global[256] {}, local[256] {};
    const auto readPalette = [&] (int flags, juce::PixelARGB (&into)[256], int& count)
    {
        count = (flags & 0x80) != 0 ? 2 << (flags & 7) : 0;
        if (! in.has ((size_t) count * 3))
            return false;
        for (int i = 0; i < count; ++i)
        {
            const auto* p = in.here();
            into[i] = juce::PixelARGB (0xff, p[0], p[1], p[2]);
            in.skip (3);
        }
        return true;
    };
    int globalCount = 0, transparent = -1;
    if (! readPalette (screenFlags, global, globalCount))
        return failed ("the palette is cut short");
    for (;;)
    {
        const int tag = in.byte();
        if (tag < 0)
            return failed ("the file is cut short");
        if (tag == ';')
            return failed ("the file holds no picture");
        if (tag == '!')
        {
            const int label = in.byte();
            if (label == 0xf9)
            {
                std::vector<unsigned char> control;
                if (! in.blocks (&control))
                    return failed ("the file is cut short");
                if (control.size() >= 4 && (control[0] & 1) != 0)
                    transparent = control[3];
                continue;
            }
            if (label < 0 || ! in.blocks (nullptr))
                return failed ("the file is cut short");
            continue;
        }
        if (tag != ',')
            return failed ("an unknown block");
        if (! in.skip (4))
            return failed ("the file is cut short");
        const int frameW = in.word(), frameH = in.word(), frameFlags = in.byte();
        if (frameFlags < 0)
            return failed ("the file is cut short");
        if (frameW != w || frameH != h)
            return failed ("the first frame is not the size its header states");
        int localCount = 0;
        if (! readPalette (frameFlags, local, localCount))
            return failed ("the palette is cut short");
        const int minimum = in.byte();
        if (minimum < 2 || minimum > 8)
            return failed ("a code size outside 2 to 8");
        std::vector<unsigned char> codes, indices ((size_t) w * (size_t) h);
        if (! in.blocks (&codes))
            return failed ("the file is cut short");
        if (const char* fault = unpackLzw (codes, minimum, indices))
            return failed (fault);
        if (! keep)
            return {};
        const auto* palette = localCount > 0 ? local : global;
        const int count = localCount > 0 ? localCount : globalCount;
        auto image = newPicture (w, h);
        std::vector<unsigned char*> lines;
        linesOf (image, lines);
        // Interlaced rows arrive in four passes: every 8th from 0, every 8th from 4, every 4th
        // from 2, every 2nd from 1.
        std::vector<int> rowOrder;
        if ((frameFlags & 0x40) != 0)
        {
            for (const auto& [start, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
                for (int y = start; y < h; y += step)
                    rowOrder.push_back (y);
        }
        else
        {
            for (int y = 0; y < h; ++y)
                rowOrder.push_back (y);
        }
        for (int i = 0; i < h; ++i)
        {
            auto* row = reinterpret_cast<juce::PixelARGB*> (lines[(size_t) rowOrder[(size_t) i]]);
            const auto* src = indices.data() + (size_t) i * (size_t) w;
            for (int x = 0; x < w; ++x)
            {
                const int index = src[x];
                // An index beyond the palette shows black, as an empty palette entry would.
                row[x] = index == transparent ? juce::PixelARGB (0, 0, 0, 0)
                         : index < count      ? palette[index]
                                              : juce::PixelARGB (0xff, 0, 0, 0);
            }
        }
        return { std::move (image), {} };
    }
}
} // namespace
} // namespace lumerand::ui::picturefile::codecs
