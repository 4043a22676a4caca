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

 private:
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

// Loads the file at path ("../../.env" when empty), applies environment overrides of the keys
// the file defines and converts the values. The error text is the fatal log message.
Result<Env> Init(const std::string& path);

}  // namespace nookery
