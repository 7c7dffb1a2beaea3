#pragma once
// Picture files that pass every check made before decoding but are made to cost a decoder
// dear, or that cannot be decoded at all; written byte by byte (or through libjpeg's encoder)
// so that the tests, the benchmark and the fuzzer's seeds need no sample files.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// libjpeg's header takes size_t and FILE from the headers before it.
#include <jpeglib.h>
#include <zlib.h>

namespace lumerand::test::bombs
{
inline void appendBigEndian16 (std::string& out, unsigned v)
{
    out += (char) ((v >> 8) & 0xff);
    out += (char) (v & 0xff);
}

inline void appendBigEndian32 (std::string& out, uint32_t v)
{
    appendBigEndian16 (out, v >> 16);
    appendBigEndian16 (out, v & 0xffff);
}

inline void appendPngChunk (std::string& out, const char* type, const std::string& data)
{
    appendBigEndian32 (out, (uint32_t) data.size());
    const std::string body = std::string (type, 4) + data;
    out += body;
    appendBigEndian32 (out, (uint32_t) crc32 (0, reinterpret_cast<const Bytef*> (body.data()), (uInt) body.size()));
}

inline void appendJpegSegment (std::string& out, int marker, const std::string& body)
{
    out += '\xff';
    out += (char) marker;
    appendBigEndian16 (out, (unsigned) body.size() + 2);
    out += body;
}

/** A progressive grey JPEG: one DC scan, then `acScans` scans of the AC band that say "every
    block is empty". libjpeg takes a repeated first AC scan as sound (each one walks every block
    of the picture), so a small file of many such scans keeps a decoder busy for minutes. With
    `junkBeforeScan` >= 0 stray bytes stand before that scan's marker (more than the entropy
    decoder reads ahead and drops): damaged data, which libjpeg reports as a warning and reads
    on. */
inline std::string jpegScanBomb (int w, int h, int acScans, int junkBeforeScan = -1)
{
    std::string out ("\xff\xd8", 2);
    appendJpegSegment (out, 0xdb, std::string (1, '\0') + std::string (64, '\x01'));
    std::string frame ("\x08", 1);
    appendBigEndian16 (frame, (unsigned) h);
    appendBigEndian16 (frame, (unsigned) w);
    frame += std::string ("\x01\x01\x11\x00", 4);
    appendJpegSegment (out, 0xc2, frame);
    // One code each, "0": DC difference category 0, and AC run of 2^14 empty blocks (EOB14,
    // its 14 extra bits 0).
    const std::string oneCode = std::string ("\x01", 1) + std::string (15, '\0');
    appendJpegSegment (out, 0xc4, std::string ("\x00", 1) + oneCode + std::string ("\x00", 1));
    appendJpegSegment (out, 0xc4, std::string ("\x10", 1) + oneCode + std::string ("\xe0", 1));
    const size_t blocks = (size_t) ((w + 7) / 8) * (size_t) ((h + 7) / 8);
    const auto scan = [&] (int ss, int se, size_t bits)
    {
        appendJpegSegment (out, 0xda, std::string ("\x01\x01\x00", 3) + (char) ss + (char) se + '\0');
        // Zero bits, padded with ones to a whole byte.
        out += std::string (bits / 8, '\0');
        if (bits % 8 != 0)
            out += (char) (0xff >> (bits % 8));
    };
    scan (0, 0, blocks);
    const size_t runs = (blocks + 16383) / 16384;
    for (int i = 0; i < acScans; ++i)
    {
        if (i == junkBeforeScan)
            out += std::string (32, '\x5a');
        scan (1, 63, runs * 15);
    }
    out += std::string ("\xff\xd9", 2);
    return out;
}

/** Bytes of an RGBA picture's filtered rows (each with its filter byte), pass by pass when
    interlaced. */
inline size_t pngRowBytes (int w, int h, bool interlaced)
{
    if (! interlaced)
        return (size_t) h * ((size_t) w * 4 + 1);
    static constexpr int kPasses[7][4] = { { 0, 8, 0, 8 }, { 4, 8, 0, 8 }, { 0, 4, 4, 8 }, { 2, 4, 0, 4 },
                                           { 0, 2, 2, 4 }, { 1, 2, 0, 2 }, { 0, 1, 1, 2 } };
    size_t bytes = 0;
    for (const auto& p : kPasses)
        if (w > p[0] && h > p[2])
            bytes += (size_t) ((h - p[2] + p[3] - 1) / p[3]) * ((size_t) ((w - p[0] + p[1] - 1) / p[1]) * 4 + 1);
    return bytes;
}

/** A transparent RGBA PNG whose one zlib stream goes on after the rows with `trailingBytes`
    of zeros (a few hundred kilobytes deflated per hundred megabytes). `rowsEnd` gets the file
    offset where the rows' compressed data ends. */
inline std::string pngTrailingBomb (int w, int h, size_t trailingBytes, size_t* rowsEnd = nullptr, bool interlaced = false)
{
    std::string out ("\x89PNG\r\n\x1a\n", 8), header;
    appendBigEndian32 (header, (uint32_t) w);
    appendBigEndian32 (header, (uint32_t) h);
    header += std::string ("\x08\x06\x00\x00", 4);
    header += (char) (interlaced ? 1 : 0);
    appendPngChunk (out, "IHDR", header);
    z_stream z {};
    deflateInit (&z, Z_BEST_COMPRESSION);
    std::vector<Bytef> zeros (std::max<size_t> ((size_t) w * 4 + 1, 1 << 20), 0), buffer (1 << 16);
    std::string idat;
    const auto feed = [&] (size_t n, int flush)
    {
        z.next_in = zeros.data();
        z.avail_in = (uInt) n;
        do
        {
            z.next_out = buffer.data();
            z.avail_out = (uInt) buffer.size();
            deflate (&z, flush);
            idat.append (reinterpret_cast<const char*> (buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in > 0);
    };
    for (size_t left = pngRowBytes (w, h, interlaced); left > 0;)
    {
        const size_t n = std::min (left, zeros.size());
        feed (n, Z_NO_FLUSH);
        left -= n;
    }
    feed (0, Z_SYNC_FLUSH);
    if (rowsEnd != nullptr)
        *rowsEnd = out.size() + 8 + idat.size();
    for (size_t left = trailingBytes; left > 0;)
    {
        const size_t n = std::min (left, zeros.size());
        feed (n, Z_NO_FLUSH);
        left -= n;
    }
    feed (0, Z_FINISH);
    deflateEnd (&z);
    appendPngChunk (out, "IDAT", idat);
    appendPngChunk (out, "IEND", {});
    return out;
}

/** How encodedJpeg codes its picture. */
struct JpegCoding
{
    bool arithmetic = false;
    bool progressive = false;
    /** Random pixels: the most entropy-coded data a picture of its size holds at `quality`,
        which is what a decode's time grows with. Without chroma subsampling, unless progressive
        (those keep the encoder's subsampled chroma, the plates' own layout). */
    bool noise = false;
    /** With `progressive`, the scan script of manyScans in place of the encoder's ten scans. */
    bool manyScans = false;
    /** With `noise`: 100 for small pictures; 4096 x 4096 of noise fits the plates' 32 MiB at 90
        Huffman-coded and at 95 arithmetic-coded. */
    int quality = 100;
    /** Every channel at full size, as a photo editor saves its best quality: the most
        coefficients a progressive decode keeps. */
    bool fullChroma = false;
};

/** A progressive scan script of 63 scans, one under the decoders' limit: each channel's DC,
    then two AC bands of each channel sent in successive approximation, a first pass at bit 9
    and nine refinement passes (libjpeg allows bits 0 to 10). Every scan walks the picture. */
inline std::vector<jpeg_scan_info> manyScans()
{
    constexpr int kTopBit = 9;
    std::vector<jpeg_scan_info> scans;
    const auto add = [&] (int c, int ss, int se, int ah, int al) { scans.push_back ({ 1, { c, 0, 0, 0 }, ss, se, ah, al }); };
    for (int c = 0; c < 3; ++c)
        add (c, 0, 0, 0, 0);
    for (int c = 0; c < 3; ++c)
        for (const auto& [ss, se] : { std::pair { 1, 5 }, std::pair { 6, 63 } })
        {
            add (c, ss, se, 0, kTopBit);
            for (int al = kTopBit - 1; al >= 0; --al)
                add (c, ss, se, al + 1, al);
        }
    return scans;
}

/** A JPEG from libjpeg's own encoder, in the given colour space (CMYK and YCCK files take
    four-channel input). */
inline std::string encodedJpeg (int w, int h, J_COLOR_SPACE space = JCS_YCbCr, JpegCoding coding = {})
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest (&info, &buffer, &size);
    const bool fourChannels = space == JCS_CMYK || space == JCS_YCCK;
    info.image_width = (JDIMENSION) w;
    info.image_height = (JDIMENSION) h;
    info.input_components = fourChannels ? 4 : 3;
    info.in_color_space = fourChannels ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults (&info);
    jpeg_set_colorspace (&info, space);
    info.arith_code = coding.arithmetic ? TRUE : FALSE;
    std::vector<jpeg_scan_info> script;
    if (coding.noise)
    {
        jpeg_set_quality (&info, coding.quality, TRUE);
        for (int c = 0; c < info.num_components && ! coding.progressive; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    for (int c = 0; c < info.num_components && coding.fullChroma; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (coding.progressive && coding.manyScans)
    {
        script = manyScans();
        info.scan_info = script.data();
        info.num_scans = (int) script.size();
    }
    else if (coding.progressive)
    {
        jpeg_simple_progression (&info);
    }
    jpeg_start_compress (&info, TRUE);
    std::vector<JSAMPLE> row ((size_t) w * (size_t) info.input_components, 100);
    uint32_t seed = 12345;
    while (info.next_scanline < info.image_height)
    {
        if (coding.noise)
            for (auto& sample : row)
                sample = (JSAMPLE) ((seed = seed * 1664525u + 1013904223u) >> 24);
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines (&info, rows, 1);
    }
    jpeg_finish_compress (&info);
    jpeg_destroy_compress (&info);
    std::string out (reinterpret_cast<const char*> (buffer), size);
    std::free (buffer);
    return out;
}

/** A sound baseline JPEG with the byte at `offsetInFrame` from its frame marker (1 the
    marker's code, 4 the sample precision) set to `value`: a lossless or a 12-bit file as far
    as any header says. */
inline std::string jpegWithFrameByte (int w, int h, size_t offsetInFrame, char value)
{
    auto out = encodedJpeg (w, h);
    out[out.find ("\xff\xc0") + offsetInFrame] = value;
    return out;
}

/** A palette PNG (colour type 3) without its PLTE chunk. */
inline std::string pngWithoutPalette (int w, int h)
{
    std::string out ("\x89PNG\r\n\x1a\n", 8), header;
    appendBigEndian32 (header, (uint32_t) w);
    appendBigEndian32 (header, (uint32_t) h);
    header += std::string ("\x08\x03\x00\x00\x00", 5);
    appendPngChunk (out, "IHDR", header);
    std::vector<Bytef> raw ((size_t) (w + 1) * (size_t) h, 0);
    uLongf packed = compressBound ((uLong) raw.size());
    std::vector<Bytef> data (packed);
    compress (data.data(), &packed, raw.data(), (uLong) raw.size());
    appendPngChunk (out, "IDAT", std::string (reinterpret_cast<const char*> (data.data()), packed));
    appendPngChunk (out, "IEND", {});
    return out;
}

/** A GIF whose first code after the clear code is one the table does not hold yet. */
inline std::string gifWithBadCodes (int w, int h)
{
    std::string out ("GIF89a", 6);
    out += (char) (w & 0xff);
    out += (char) (w >> 8);
    out += (char) (h & 0xff);
    out += (char) (h >> 8);
    out += std::string ("\x80\x00\x00\xff\xff\xff\x00\x00\x00", 9);
    out += ',';
    out += std::string (4, '\0');
    out += out.substr (6, 4);
    out += std::string ("\x00\x02\x01\x3c\x00;", 6);
    return out;
}
} // namespace lumerand::test::bombs
