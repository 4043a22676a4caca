// Finding things and places by the words people type.
#include "api/v1/find/find_query.hpp"
#include "api/v1/find/handlers.hpp"
#include "inventory/finder.hpp"
#include "mappers/find.hpp"

namespace nookery::api {

// The handler keeps a reference, so the finder must outlive it.
http::Handler FindHandler(const inventory::Finder& finder) {
  return [&finder](http::Context& ctx) -> Status {
    const std::string_view target = ctx.req.target();
    // The target is still percent-encoded here; ReadFindQuery decodes it. Without a '?' it gets an
    // empty string and answers 400, because q is required.
    const auto mark = target.find('?');
    auto query = ReadFindQuery(mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1));
    if (!query) return std::unexpected(query.error());
    auto found = finder.Find(query->text, {.limit = query->limit, .offset = query->offset});
    if (!found) return fail(found.error());
    return ctx.json(mappers::ConvertToFindResponseDTO(std::move(*found), ctx.zone));
  };
}

}  // namespace nookery::api
