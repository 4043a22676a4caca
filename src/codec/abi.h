#pragma once
// The picture codec module, nookery-pictures.so: libvips behind a narrow C interface. The
// service loads it at the first picture (images/codec_module.cpp), so an idle process maps none
// of libvips' libraries. Only plain C types cross it; no exception and no allocation of one side
// is ever released by the other; a failure is a non-zero return with its text in `err`.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Raised whenever the table below changes; the loader refuses any other.
#define NK_CODEC_VERSION 1
#define NK_CODEC_ENTRY "nk_codec_entry"

// Formats read by libvips and formats written; NK_CODEC_RAW writes the 8-bit interleaved samples
// (3 or 4 bands, rows top to bottom), which the service turns into a BMP itself.
enum { NK_CODEC_JPEG = 0, NK_CODEC_PNG = 1, NK_CODEC_GIF = 2, NK_CODEC_TIFF = 3, NK_CODEC_RAW = 4 };

typedef struct nk_codec_picture nk_codec_picture;

typedef struct {
  int width;
  int height;
  int alpha;
  // Bytes per pixel that decoding holds for the whole picture; 0 for a decoder that streams.
  int64_t held_per_pixel;
} nk_codec_header;

// Receives the written picture (once, whole); bands is set for NK_CODEC_RAW. Returns 0 when it
// took the bytes.
typedef int (*nk_codec_sink)(void* ctx, const char* data, size_t size, int bands);

typedef struct {
  int version;
  // Starts libvips once per process; later calls give the first call's result.
  int (*start)(char* err, size_t err_size);
  // Reads the header of an upload (copied, so the caller's bytes may go).
  int (*open)(const void* data, size_t size, int format, nk_codec_picture** out, nk_codec_header* header,
              char* err, size_t err_size);
  // Wraps decoded 8-bit pixels without copying them: they must outlive the picture.
  int (*open_pixels)(const uint8_t* pixels, size_t size, int width, int height, int bands,
                     nk_codec_picture** out, char* err, size_t err_size);
  // Converts to sRGB 8-bit, resizes to width x height with Lanczos-3 (horizontally first) and
  // writes the result to sink. Once per picture.
  int (*store)(nk_codec_picture* picture, int width, int height, int format, void* ctx, nk_codec_sink sink,
               char* err, size_t err_size);
  void (*close)(nk_codec_picture* picture);
} nk_codec;

typedef const nk_codec* (*nk_codec_entry_fn)(void);

#ifdef __cplusplus
}
#endif
