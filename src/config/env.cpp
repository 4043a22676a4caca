/*
 * Builds the service's settings from a dotenv file and the process environment. Init reads the
 * file whole, has dotenv::Parse turn it into pairs, folds the keys to lower case and lets
 * environment variables replace values. Two tables then tie key names to members of EnvValues, so
 * the copying loops need no code per setting. A file that can't be read or parsed ends Init at
 * once, while bad integers and a bad public address are gathered into one report.
 */
#include "config/env.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <system_error>
#include <vector>

#include "config/dotenv.hpp"
#include "config/int_literal.hpp"

namespace nookery {
namespace {

// Relative, so it resolves against the working directory of the process; Init uses it only when
// its path is empty.
constexpr const char* kDefaultPath = "../../.env";

// The system's reason as the message shows it: the strerror text, starting in lower case.
std::string pathError(const char* op, const std::string& path, int err) {
  std::string reason = std::system_category().message(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return std::string(op) + " " + path + ": " + reason;
}

// Sole owner of a descriptor: copying is deleted because two owners would close the same number
// twice, the second time perhaps hitting a file opened since.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads until read() reports end of file instead of asking for the size first, so short reads are
// fine. A call interrupted by a signal (EINTR) is repeated, not reported.
Result<std::string> readWholeFile(const std::string& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(Error::other(pathError("open", path, errno)));
  const Fd fd(raw);

  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // errno is taken while the message is built, before fd's destructor runs close(), which could
    // overwrite it.
    if (n < 0) return fail(Error::other(pathError("read", path, errno)));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Changes ASCII letters only and ignores the locale, so key matching doesn't depend on the
// system's language settings.
std::string asciiCase(std::string s, bool upper) {
  for (char& c : s) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Pairs a key with a pointer to member; a new text setting needs just a row in the table and a
// field in EnvValues.
struct TextKey {
  const char* key;
  std::string EnvValues::*field;
};
struct IntKey {
  const char* key;
  std::int64_t EnvValues::*field;
};

constexpr TextKey kTextKeys[] = {
    {"APP_PORT", &EnvValues::AppPort},
    {"DB_HOST", &EnvValues::DBHost},
    {"DB_PORT", &EnvValues::DBPort},
    {"DB_NAME", &EnvValues::DBName},
    {"DB_USER", &EnvValues::DBUser},
    {"DB_PASSWORD", &EnvValues::DBPassword},
    // The trailing G is how deployed configuration files spell it.
    {"CORS_ALLOW_ORIGING", &EnvValues::CORSAllowOrigins},
    {"CORS_ALLOW_METHODS", &EnvValues::CORSAllowMethods},
    {"JWT_SECRET_KEY", &EnvValues::JWTSecretKey},
    {"BASIC_AUTH_USER", &EnvValues::BasicAuthUser},
    {"BASIC_AUTH_PASSWORD", &EnvValues::BasicAuthPassword},
    {"SMTP_HOST", &EnvValues::SMTPHost},
    {"SMTP_PORT", &EnvValues::SMTPPort},
    {"SMTP_USER", &EnvValues::SMTPUser},
    {"SMTP_PASSWORD", &EnvValues::SMTPPassword},
    {"ERRORS_EMAIL", &EnvValues::ErrorsEmail},
    {"TRUSTED_PROXIES", &EnvValues::TrustedProxies},
    {"PUBLIC_URL", &EnvValues::PublicURL},
    {"TLS_CERT_FILE", &EnvValues::TLSCertFile},
    {"TLS_KEY_FILE", &EnvValues::TLSKeyFile},
    {"APP_TLS_PORT", &EnvValues::AppTLSPort},
    {"TLS_CA_FILE", &EnvValues::TLSCAFile},
};

constexpr IntKey kIntKeys[] = {
    {"DB_MAX_OPEN_CONNS", &EnvValues::DBMaxOpenConns},
    {"DB_MAX_IDLE_CONNS", &EnvValues::DBMaxIdleConns},
    {"DB_MAX_CONN_LIFETIME", &EnvValues::DBMaxConnLifetime},
    {"DB_MAX_IDLE_CONN_LIFETIME", &EnvValues::DBMaxIdleConnLifetime},
    {"JWT_LIFETIME", &EnvValues::JWTLifeTime},
    {"HTTP_HEADER_TIMEOUT", &EnvValues::HTTPHeaderTimeout},
    {"HTTP_BODY_MIN_RATE", &EnvValues::HTTPBodyMinRate},
    {"HTTP_BODY_RATE_WINDOW", &EnvValues::HTTPBodyRateWindow},
    {"HTTP_IDLE_TIMEOUT", &EnvValues::HTTPIdleTimeout},
    {"HTTP_WRITE_TIMEOUT", &EnvValues::HTTPWriteTimeout},
    {"HTTP_MAX_CONNS", &EnvValues::HTTPMaxConns},
    {"HTTP_MAX_CONNS_PER_ADDRESS", &EnvValues::HTTPMaxConnsPerAddress},
    {"HTTP_BODY_MEMORY", &EnvValues::HTTPBodyMemory},
    {"IMAGE_WORKERS", &EnvValues::ImageWorkers},
    {"IMAGE_MAX_PIXELS", &EnvValues::ImageMaxPixels},
    {"UPLOAD_MAX_FILES", &EnvValues::UploadMaxFiles},
    {"UPLOAD_MAX_BYTES", &EnvValues::UploadMaxBytes},
    {"MAIL_QUEUE", &EnvValues::MailQueue},
    {"SMTP_TIMEOUT", &EnvValues::SMTPTimeout},
    {"DB_STATEMENT_TIMEOUT", &EnvValues::DBStatementTimeout},
    {"BCRYPT_WORKERS", &EnvValues::BcryptWorkers},
    {"REMINDER_CHECK_SECONDS", &EnvValues::ReminderCheckSeconds},
    {"ACCOUNT_CACHE_MS", &EnvValues::AccountCacheMs},
};

// Printable ASCII without the listed marks. Bytes from 0x80 up fail whether char is signed
// (negative, so below the space) or unsigned (above 0x7f).
bool IsUrlByte(char c) {
  return c > ' ' && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' &&
         c != '{' && c != '|' && c != '}';
}

// A variable that is set but empty comes back as an empty string, not nullopt, so in a ${NAME}
// reference it still wins over an earlier line of the file. The override in Init treats empty
// differently.
std::optional<std::string> processLookup(const std::string& name) {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

}  // namespace

// An empty address is valid and stays empty; any other result ends in a slash, so a path of /app
// becomes /app/.
Result<std::string> NormalizePublicURL(const std::string& url) {
  if (url.empty()) return url;
  const auto bad = [&](const char* why) {
    return fail(Error::other("'PUBLIC_URL' must be an absolute http or https address " + std::string(why) +
                             ": " + url));
  };
  std::size_t scheme = 0;
  if (url.starts_with("https://")) {
    scheme = 8;
  } else if (url.starts_with("http://")) {
    scheme = 7;
  } else {
    return bad("(starting with http:// or https://)");
  }
  const std::size_t hostEnd = url.find('/', scheme);
  if (hostEnd == scheme || scheme == url.size()) return bad("with a host");
  if (!std::all_of(url.begin(), url.end(), IsUrlByte)) return bad("without spaces or quotes");
  // The labels add "#/place/ID" to it: a query or fragment of its own would spoil that.
  if (url.find_first_of("?#") != std::string::npos) return bad("without ? or #");
  return url.ends_with('/') ? url : url + '/';
}

Result<Env> Init(const std::string& path) {
  const std::string file = path.empty() ? kDefaultPath : path;
  auto text = readWholeFile(file);
  if (!text) return fail(text.error());
  auto pairs = dotenv::Parse(*text, processLookup);
  if (!pairs) return fail(pairs.error());

  // Keys match without regard to case; the environment overrides only keys the file has,
  // and an empty variable counts as unset.
  std::map<std::string, std::string> settings;
  // Keys that differ only in case fall together here, and the later pair in the parser's order
  // stays.
  for (auto& [key, value] : *pairs) settings[asciiCase(key, false)] = std::move(value);
  for (auto& [key, value] : settings) {
    // Only the upper-case name is asked for: db_host in the file is overridden by DB_HOST, not by
    // a variable named db_host.
    const char* over = std::getenv(asciiCase(key, true).c_str());
    if (over != nullptr && *over != '\0') value = over;
  }
  auto find = [&](const char* key) -> const std::string* {
    const auto it = settings.find(asciiCase(key, false));
    return it == settings.end() ? nullptr : &it->second;
  };

  EnvValues values;
  // A key missing from the file keeps the default of EnvValues, but one present with an empty
  // value overwrites it with an empty string.
  for (const auto& k : kTextKeys)
    if (const auto* v = find(k.key)) values.*k.field = *v;

  // Every integer key is tried, so that one report names all the bad ones.
  std::vector<std::string> failures;
  for (const auto& k : kIntKeys) {
    const auto* v = find(k.key);
    // Unlike the text keys, an empty integer keeps its default and isn't an error.
    if (v == nullptr || v->empty()) continue;
    auto n = config::ParseIntLiteral(*v);
    if (n) {
      values.*k.field = *n;
    } else {
      failures.push_back("* cannot parse '" + std::string(k.key) + "' as int: " + n.error());
    }
  }
  if (auto url = NormalizePublicURL(values.PublicURL)) {
    values.PublicURL = std::move(*url);
  } else {
    failures.push_back("* " + url.error().text());
  }
  if (!failures.empty()) {
    // Sorting makes the report follow the text of the messages, not the order of the tables.
    std::sort(failures.begin(), failures.end());
    std::string msg = std::to_string(failures.size()) + " error(s) decoding:\n";
    for (const auto& f : failures) msg += "\n" + f;
    return fail(Error::other(msg));
  }
  return Env(std::move(values));
}

}  // namespace nookery
