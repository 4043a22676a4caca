#pragma once
// The process settings, read once at start-up from a dotenv file with environment overrides.
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace nookery {

struct EnvValues {
  std::string AppPort, DBHost, DBPort, DBName, DBUser, DBPassword;
  std::int64_t DBMaxOpenConns = 0, DBMaxIdleConns = 0, DBMaxConnLifetime = 0, DBMaxIdleConnLifetime = 0;
  std::string CORSAllowOrigins, CORSAllowMethods, JWTSecretKey;
  std::int64_t JWTLifeTime = 0;
  std::string BasicAuthUser, BasicAuthPassword, SMTPHost, SMTPPort, SMTPUser, SMTPPassword, ErrorsEmail;
  // Limits that keep one client from stopping the service; 0 (or unset) takes the default.
  std::string TrustedProxies;
  std::int64_t HTTPHeaderTimeout = 0, HTTPBodyMinRate = 0, HTTPBodyRateWindow = 0, HTTPIdleTimeout = 0,
               HTTPWriteTimeout = 0, HTTPMaxConns = 0, HTTPMaxConnsPerAddress = 0, HTTPBodyMemory = 0;
  std::int64_t ImageWorkers = 0, ImageMaxPixels = 0, UploadMaxFiles = 0, UploadMaxBytes = 0;
  std::int64_t MailQueue = 0, SMTPTimeout = 0, DBStatementTimeout = 0, BcryptWorkers = 0;
  std::int64_t ReminderCheckSeconds = 0;
  std::int64_t AccountCacheMs = 0;
  std::string PublicURL;
  std::string TLSCertFile, TLSKeyFile, AppTLSPort, TLSCAFile;
};

// Read-only after loading; shared by every request without locks.
class Env {
 public:
  explicit Env(EnvValues v) : v_(std::move(v)) {}

  const std::string& GetAppPort() const { return v_.AppPort; }
  const std::string& GetDBHost() const { return v_.DBHost; }
  const std::string& GetDBPort() const { return v_.DBPort; }
  const std::string& GetDBName() const { return v_.DBName; }
  const std::string& GetDBUser() const { return v_.DBUser; }
  const std::string& GetDBPassword() const { return v_.DBPassword; }
  std::int64_t GetDBMaxOpenConns() const { return v_.DBMaxOpenConns; }
  std::int64_t GetDBMaxIdleConns() const { return v_.DBMaxIdleConns; }
  std::int64_t GetDBMaxConnLifetime() const { return v_.DBMaxConnLifetime; }
  std::int64_t GetDBMaxIdleConnLifetime() const { return v_.DBMaxIdleConnLifetime; }
  const std::string& GetCORSAllowOrigins() const { return v_.CORSAllowOrigins; }
  const std::string& GetCORSAllowMethods() const { return v_.CORSAllowMethods; }
  const std::string& GetJWTSecretKey() const { return v_.JWTSecretKey; }
  std::int64_t GetJWTLifetime() const { return v_.JWTLifeTime; }
  const std::string& GetBasicAuthUser() const { return v_.BasicAuthUser; }
  const std::string& GetBasicAuthPassword() const { return v_.BasicAuthPassword; }
  const std::string& GetSMTPHost() const { return v_.SMTPHost; }
  const std::string& GetSMTPPort() const { return v_.SMTPPort; }
  const std::string& GetSMTPUser() const { return v_.SMTPUser; }
  const std::string& GetSMTPPassword() const { return v_.SMTPPassword; }
  const std::string& GetErrorsEmail() const { return v_.ErrorsEmail; }

  // Comma-separated addresses of reverse proxies whose X-Forwarded-For is believed.
  const std::string& GetTrustedProxies() const { return v_.TrustedProxies; }
  // Seconds for the request head to arrive.
  std::int64_t GetHTTPHeaderTimeout() const { return Or(v_.HTTPHeaderTimeout, 30); }
  // Bytes per second a body must average over the window (seconds) below.
  std::int64_t GetHTTPBodyMinRate() const { return Or(v_.HTTPBodyMinRate, 1024); }
  std::int64_t GetHTTPBodyRateWindow() const { return Or(v_.HTTPBodyRateWindow, 10); }
  // Seconds an idle keep-alive connection is kept.
  std::int64_t GetHTTPIdleTimeout() const { return Or(v_.HTTPIdleTimeout, 75); }
  // Seconds an answer may take to be read by the client.
  std::int64_t GetHTTPWriteTimeout() const { return Or(v_.HTTPWriteTimeout, 60); }
  // Connections served at once; beyond it a new one is closed at once.
  std::int64_t GetHTTPMaxConns() const { return Or(v_.HTTPMaxConns, 10000); }
  // Connections one client address may hold at once. A browser keeps about 6 per host, so a
  // household of a few dozen devices behind one address fits, while 40 addresses would be
  // needed to take the 10,000 connections.
  std::int64_t GetHTTPMaxConnsPerAddress() const { return Or(v_.HTTPMaxConnsPerAddress, 256); }
  // Bytes of request bodies held in memory by all connections together.
  std::int64_t GetHTTPBodyMemory() const { return Or(v_.HTTPBodyMemory, 64 * 1024 * 1024); }
  // Pictures decoded at once; 0 = half the cores, at least 1.
  std::int64_t GetImageWorkers() const { return v_.ImageWorkers; }
  // Largest picture (width x height) that is decoded.
  std::int64_t GetImageMaxPixels() const { return Or(v_.ImageMaxPixels, 50'000'000); }
  // Files, and bytes written, per upload request.
  std::int64_t GetUploadMaxFiles() const { return Or(v_.UploadMaxFiles, 20); }
  std::int64_t GetUploadMaxBytes() const { return Or(v_.UploadMaxBytes, 64 * 1024 * 1024); }
  // Error mails waiting to be sent; more are dropped.
  std::int64_t GetMailQueue() const { return Or(v_.MailQueue, 100); }
  // Seconds for connecting to the mail server and for each of its replies.
  std::int64_t GetSMTPTimeout() const { return Or(v_.SMTPTimeout, 10); }
  // Seconds a statement, or a wait for a lock, may take in PostgreSQL.
  std::int64_t GetDBStatementTimeout() const { return Or(v_.DBStatementTimeout, 30); }
  // Password hashes computed at once; 0 = the cores less one, at least 1.
  std::int64_t GetBcryptWorkers() const { return v_.BcryptWorkers; }
  // Seconds between two looks for reminder digests that are due; 0 = at the start of every
  // minute (tests look more often).
  std::int64_t GetReminderCheckSeconds() const { return v_.ReminderCheckSeconds; }
  // Milliseconds the token check remembers whether an account still holds its tokens.
  std::int64_t GetAccountCacheMs() const { return Or(v_.AccountCacheMs, 1000); }
  // The address people open the service at ("https://home.example/nookery/", ending in "/"),
  // which QR labels carry; empty = the address the web client was loaded from.
  const std::string& GetPublicURL() const { return v_.PublicURL; }
  // HTTPS: the PEM certificate (chain) and key files and the port; all three or none.
  const std::string& GetTLSCertFile() const { return v_.TLSCertFile; }
  const std::string& GetTLSKeyFile() const { return v_.TLSKeyFile; }
  const std::string& GetAppTLSPort() const { return v_.AppTLSPort; }
  // The household CA's certificate that /trust hands out; empty = no /trust.
  const std::string& GetTLSCAFile() const { return v_.TLSCAFile; }

 private:
  static std::int64_t Or(std::int64_t v, std::int64_t fallback) { return v > 0 ? v : fallback; }
  EnvValues v_;
};

// What the command line asked for.
struct Flags {
  std::string configPath;  // empty when the option is absent
  // Set when the process must end at once (help: 0, undefined option: 2); the text
  // (usage, or the error followed by usage) has already been written to standard error.
  std::optional<int> exitCode;
};

// Reads the "config" option in the standard flag syntax (-config X, -config=X, --config ...).
Flags ParseFlags(int argc, char** argv);

// PUBLIC_URL as the service keeps it: empty, or an absolute http(s) address without query or
// fragment, ending in "/". The error text names the setting.
Result<std::string> NormalizePublicURL(const std::string& url);

// Loads the file at path ("../../.env" when empty), applies environment overrides of the keys
// the file defines and converts the values. The error text is the fatal log message.
Result<Env> Init(const std::string& path);

}  // namespace nookery
