#pragma once
// Answers compressed for the clients that ask: the coding chosen from Accept-Encoding, and the
// run-time compression of JSON answers. The web client's own files are compressed when they are
// built; their variants are chosen in http/static_answer.
#include <optional>
#include <string>
#include <string_view>

#include "http/context.hpp"

namespace nookery::http {

enum class Coding { Identity, Gzip, Brotli };

// Which codings a particular answer can be sent in.
struct Offered {
  bool brotli = true;
  bool gzip = true;
};

// The coding to send, from an Accept-Encoding value: the offered coding of the highest q above 0
// (brotli on a tie; "*" stands for a coding the value does not name; names in any letter case,
// "x-gzip" as "gzip"). Identity when the header is absent or empty or accepts neither.
Coding ChooseCoding(std::string_view acceptEncoding, Offered offered = {});

// The request's Accept-Encoding, its lines joined as one list (a client may send several).
std::string AcceptEncoding(const Request& req);

// "br" or "gzip" (empty for identity), as written in Content-Encoding.
std::string_view CodingName(Coding c);

// The input in the coding; nullopt for identity or when the codec fails.
std::optional<std::string> Compress(Coding c, std::string_view input);

// JSON answers larger than this are compressed; smaller ones would gain too little to pay for
// the work and the header.
inline constexpr std::size_t kCompressAbove = 1024;

// A JSON answer above kCompressAbove gets "Vary: Accept-Encoding", and is compressed in the
// coding the request accepts (kept as it is when that would not make it smaller). Every other
// answer is left exactly as it is. Costs CPU: call it on a worker, never on an I/O thread.
void CompressAnswer(std::string_view acceptEncoding, Response& res);

}  // namespace nookery::http
