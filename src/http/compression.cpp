/*
 * Picks a content coding from Accept-Encoding and compresses whole bodies in memory.
 * CompressAnswer drives the run-time path: it passes over answers that do not qualify, asks
 * ChooseCoding for the coding, has Compress run the codec, and swaps the body only if the result
 * is smaller. A codec failure comes back as nullopt, which leaves the plain body in place. The
 * functions share no state.
 */
#include "http/compression.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <memory>

#include "core/strings.hpp"

namespace nookery::http {
namespace {

// Levels chosen on the 1,000-thing listing (523 kB; bench/lib/compress_levels.cpp): brotli 5
// leaves 3.8 % in about 3.5 ms, where 2 to 4 leave 6 % (a third more to send on a slow phone
// line) and 6 to 7 gain nothing for more time; gzip 6 leaves 5.7 % in about 4 ms, 8 and 9 half
// a per cent less for two to three times the CPU.
constexpr int kBrotliQuality = 5;
constexpr int kGzipLevel = 6;

constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A q value in thousandths: "0", "0.5", "1", "1.000"; nullopt when it is not one.
std::optional<int> ParseQ(std::string_view v) {
  if (v.empty() || (v[0] != '0' && v[0] != '1')) return std::nullopt;
  int whole = v[0] - '0';
  int frac = 0;
  if (v.size() > 1) {
    // Five characters at most means three decimals at most, so scale goes 100, 10, 1 and no digit
    // is lost to a scale of 0.
    if (v[1] != '.' || v.size() > 5) return std::nullopt;
    int scale = 100;
    for (char c : v.substr(2)) {
      if (c < '0' || c > '9') return std::nullopt;
      frac += (c - '0') * scale;
      scale /= 10;
    }
  }
  // "0.25" gives 0 + 200 + 50 = 250. "1.5" passes the character checks but gives 1500, which the
  // next line refuses.
  const int q = whole * 1000 + frac;
  return q > 1000 ? std::nullopt : std::optional<int>(q);
}

std::optional<std::string> Brotli(std::string_view in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  if (out.empty()) return std::nullopt;  // too large to bound
  std::size_t size = out.size();
  if (BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                            reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<std::string> Gzip(std::string_view in) {
  z_stream zs{};
  // 15 + 16: the largest window, with the gzip header and trailer.
  if (deflateInit2(&zs, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // Frees zlib's state on every return below. It is declared after zs, so it is destroyed first,
  // while zs still exists.
  std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&zs, &deflateEnd);
  if (in.size() > UINT32_MAX / 2) return std::nullopt;
  // deflateBound gives the worst-case size for these settings, so a single deflate call with
  // Z_FINISH can complete; anything but Z_STREAM_END is treated as failure.
  std::string out(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return std::nullopt;
  out.resize(zs.total_out);
  return out;
}

}  // namespace

// Reads the list once, keeping one q per coding, then settles the wildcard, the offer and the tie
// in that order. "gzip;q=0.5, *;q=0.8" leaves gzip at 500 and gives brotli the 800 of "*", so
// brotli wins.
Coding ChooseCoding(std::string_view acceptEncoding, Offered offered) {
  // Thousandths; -1 while the value does not name the coding.
  int br = -1, gz = -1, star = -1;
  std::string_view rest = acceptEncoding;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto semi = item.find(';');
    const std::string name = ToLower(Trim(item.substr(0, semi)));
    if (name.empty()) continue;
    int q = 1000;
    bool valid = true;
    for (std::string_view params = semi == std::string_view::npos ? std::string_view{}
                                                                  : item.substr(semi + 1);
         !params.empty();) {
      const auto next = params.find(';');
      std::string_view param = Trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
      const auto eq = param.find('=');
      if (eq == std::string_view::npos) continue;
      if (ToLower(Trim(param.substr(0, eq))) != "q") continue;
      auto parsed = ParseQ(Trim(param.substr(eq + 1)));
      if (!parsed) {
        valid = false;  // an element that cannot be read accepts nothing
        break;
      }
      q = *parsed;
    }
    if (!valid) continue;
    // A coding named twice keeps the q of its last readable element.
    if (name == "br") {
      br = q;
    } else if (name == "gzip" || name == "x-gzip") {
      gz = q;
    } else if (name == "*") {
      star = q;
    }
  }
  // Only a coding still at -1 takes the value of "*". An explicit 0 stays a refusal: "br;q=0, *"
  // ends with brotli at 0 and gzip at 1000, so gzip is sent.
  if (br < 0) br = star;
  if (gz < 0) gz = star;
  // Comes after the wildcard step, or "*" could bring back a coding this answer is not offered in.
  if (!offered.brotli) br = -1;
  if (!offered.gzip) gz = -1;
  if (br > 0 && br >= gz) return Coding::Brotli;
  if (gz > 0) return Coding::Gzip;
  return Coding::Identity;
}

std::string AcceptEncoding(const Request& req) {
  std::string out;
  for (const auto& f : req) {
    if (f.name() != boost::beast::http::field::accept_encoding) continue;
    if (!out.empty()) out += ',';
    out += f.value();
  }
  return out;
}

std::string_view CodingName(Coding c) {
  switch (c) {
    case Coding::Brotli:
      return "br";
    case Coding::Gzip:
      return "gzip";
    case Coding::Identity:
      break;
  }
  return {};
}

std::optional<std::string> Compress(Coding c, std::string_view input) {
  switch (c) {
    case Coding::Brotli:
      return Brotli(input);
    case Coding::Gzip:
      return Gzip(input);
    case Coding::Identity:
      break;
  }
  return std::nullopt;
}

void CompressAnswer(std::string_view acceptEncoding, Response& res) {
  if (res.sharedBody || res.body.size() <= kCompressAbove) return;
  if (res.status == 204 || res.status == 304 || !res.contentType.starts_with("application/json")) return;
  for (const auto& [k, v] : res.headers) {
    if (IEquals(k, "Content-Encoding")) return;
  }
  // Set before the coding is chosen, so the uncompressed form carries it too; otherwise a cache
  // could store that form and serve it without regard to Accept-Encoding.
  res.append("Vary", "Accept-Encoding");
  const Coding coding = ChooseCoding(acceptEncoding);
  if (coding == Coding::Identity) return;
  auto packed = Compress(coding, res.body);
  if (!packed || packed->size() >= res.body.size()) return;
  res.body = std::move(*packed);
  // Follows the body swap, since the header is true only once the packed bytes are in place; the
  // early returns above leave both untouched.
  res.set("Content-Encoding", std::string(CodingName(coding)));
}

}  // namespace nookery::http
