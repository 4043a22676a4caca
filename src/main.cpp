// Nookery: reads its configuration, opens the database, serves HTTP until stopped.
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "app/routes.hpp"
#include "app/service_provider.hpp"
#include "config/env.hpp"
#include "config/paths.hpp"
#include "core/log.hpp"
#include "core/work_pool.hpp"
#include "docs/docs.hpp"
#include "http/chain.hpp"
#include "http/server.hpp"
#include "metrics/metrics.hpp"
#include "tls/server_context.hpp"
#include "trust/trust.hpp"

int main(int argc, char** argv) {
  // Every clock reading, log stamp and "Local" zone lookup means UTC.
  setenv("TZ", "UTC", 1);
  tzset();

  auto flags = nookery::ParseFlags(argc, argv);
  if (flags.exitCode) return *flags.exitCode;

  auto sp = nookery::ServiceProvider::Init(flags.configPath);
  if (!sp) nookery::Fatal(sp.error().text());
  // With an empty key anyone could sign tokens the guard accepts.
  if ((*sp)->GetEnvService().GetJWTSecretKey().empty()) nookery::Fatal("JWT_SECRET_KEY must not be empty");

  const auto& env = (*sp)->GetEnvService();
  nookery::http::ServerOptions opts;
  opts.headerTimeout = std::chrono::seconds(env.GetHTTPHeaderTimeout());
  opts.bodyMinRate = env.GetHTTPBodyMinRate();
  opts.bodyRateWindow = std::chrono::seconds(env.GetHTTPBodyRateWindow());
  opts.idleTimeout = std::chrono::seconds(env.GetHTTPIdleTimeout());
  opts.writeTimeout = std::chrono::seconds(env.GetHTTPWriteTimeout());
  opts.maxConns = static_cast<std::size_t>(env.GetHTTPMaxConns());
  opts.maxConnsPerAddress = static_cast<std::size_t>(env.GetHTTPMaxConnsPerAddress());
  opts.bodyMemory = env.GetHTTPBodyMemory();

  nookery::http::Router router;
  // /docs/* and /metrics sit outside the API group and its token guard.
  router.add("GET", "/docs/*", nookery::docs::DocsHandler());
  router.add("GET", "/metrics",
             nookery::metrics::MetricsHandler({.user = env.GetBasicAuthUser(),
                                               .password = env.GetBasicAuthPassword(),
                                               .throttle = (*sp)->GetMetricsThrottle(),
                                               .proxies = (*sp)->GetTrustedProxies()}));
  // The certificate pair is checked before any port opens: a bad one stops the start.
  auto tlsSettings = nookery::tls::SettingsFrom(env);
  if (!tlsSettings) nookery::Fatal(tlsSettings.error().text());
  std::unique_ptr<nookery::tls::ContextHolder> tlsHolder;
  if (*tlsSettings) {
    auto holder = nookery::tls::ContextHolder::Load(**tlsSettings);
    if (!holder) nookery::Fatal(holder.error().text());
    tlsHolder = std::move(*holder);
  }
  // /trust sits outside the API group; without a CA it is an unknown path like any other.
  if (!env.GetTLSCAFile().empty()) {
    auto files = nookery::trust::Load(env.GetTLSCAFile());
    if (!files) nookery::Fatal(files.error().text());
    nookery::trust::Register(router, std::make_shared<const nookery::trust::Files>(std::move(*files)),
                             env.GetAppTLSPort());
  }
  nookery::api::v1::Register(router, **sp);
  nookery::app::RegisterCalendarFeed(router, **sp);

  // A failure answered 500 goes to ERRORS_EMAIL when one is set, queued: the answer never
  // waits for the mail server.
  nookery::MailOutbox& outbox = (*sp)->GetMailOutbox();
  auto mailError = [&env, &outbox](const std::string& text) {
    const std::string& to = env.GetErrorsEmail();
    if (to.empty()) return;
    nookery::LogLine(text);
    (void)outbox.Send(to, "AUTO - Nookery error", text);
  };
  nookery::http::Chain chain(std::move(router), mailError,
                             {.publicDir = std::string(nookery::kPublicDir),
                              .corsAllowOrigins = env.GetCORSAllowOrigins(),
                              .corsAllowMethods = env.GetCORSAllowMethods()});
  // One I/O thread per core the process may use, not per core the machine has.
  opts.ioThreads = nookery::UsableCores();
  opts.workerThreads = (*sp)->GetRequestWorkers();
  opts.proxies = (*sp)->GetTrustedProxies();
  nookery::http::Server server(chain, opts);
  if (auto st = server.Listen(env.GetAppPort()); !st) {
    nookery::Fatal("failed to listen: " + st.error().text());
  }
  if (tlsHolder) {
    if (auto st = server.ListenTLS((*tlsSettings)->port, *tlsHolder); !st) {
      nookery::Fatal("failed to listen: " + st.error().text());
    }
  }
  // Reminder mail starts once the service is up, and stops with the provider.
  (*sp)->GetDigest().Start();
  server.Run();
  return 0;
}
