// The routes of korctl serve: the page, the JSON API (the documents of korctl --json),
// the event stream, and the one write, the nickname, for holders of the token.
#pragma once

#include "tools/korctl/Http.h"

#include <string>

#include "tools/korctl/ServeHub.h"

namespace korctl {

// token empty: the server is read-only and the write answers 405.
void AddRoutes(httplib::Server& server, FleetHub& hub, const std::string& token);

}  // namespace korctl
