#pragma once
// The security headers of the HTML pages the service serves: a Content-Security-Policy that
// lets a page load and run only what comes from its own origin, and a Referrer-Policy that
// keeps its addresses from other sites.
#include <string>
#include <string_view>

#include "http/context.hpp"

namespace nookery::http {

// The web client's pages (from the public web directory): no inline code at all; pictures also
// from blob: (a photo shown before it is sent) and data: (the page icon); its service worker
// and web app manifest from its own origin only, named so that no later default widens them.
inline constexpr std::string_view kClientPolicy =
    "default-src 'self'; img-src 'self' blob: data:; worker-src 'self'; manifest-src 'self'; "
    "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'";

// A stored photograph: nothing in it may load or run, also when it is opened as a page.
inline constexpr std::string_view kPicturePolicy = "default-src 'none'; sandbox";

// A page the service writes itself: as above, and its own inline <script> and <style>
// elements (written exactly so, without attributes) allowed by their SHA-256, taken from the
// page as served, so an edit of the page can never fall out of step with its policy.
std::string PolicyFor(std::string_view html);

// Content-Security-Policy and "Referrer-Policy: same-origin".
void SetPageHeaders(Response& res, std::string policy);

}  // namespace nookery::http
