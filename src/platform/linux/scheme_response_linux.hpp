// The answer of one request of the page scheme, handed to the web view as a stream: a part of
// an open file read as it is sent, or the body's bytes taken over without a copy. The web view
// reads either in small pieces between the UI loop's other work.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/desktop_app.hpp"

namespace tesmera::platform {

// Finishes `request` with `r` (status, type, headers and body). A file that can no longer be
// read answers 404.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse r);

} // namespace tesmera::platform
