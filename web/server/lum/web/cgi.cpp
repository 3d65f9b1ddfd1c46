/*
 * Unregisters a handler as it is destroyed, so the server must outlive it.
 */
#include "lum/web/cgi.h"

#include "lum/web/server.h"

namespace lum::web {

cgi_base::~cgi_base() { server_.erase(*this); }

}  // namespace lum::web
