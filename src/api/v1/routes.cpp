// The API route table, in matching order.
#include "http/app.hpp"

namespace nookery::http {

void registerHandlers(Router& api, ServiceProvider& sp) {
  (void)api;
  (void)sp;
}

}  // namespace nookery::http
