// HTTPS on port 443: settings, opening and closing the TLS context and
// its listener.  TLS 1.2 and 1.3 only.  A connection's TLS is its
// socket's transport (webs/socket.h), so the engine reads and writes a
// secure request as a plain one.
#pragma once

// Each text is copied; none clears it.  Before websSSLOpen.
void websSSLSetCertPaths(const char* cert, const char* key, int useCa, const char* caFile,
                         const char* caPath);
// The context and the listener: 0, or -1 with one "webserver: " line
// on the console saying why HTTPS is off.
int websSSLOpen();
void websSSLClose();
int websSSLIsOpen();
// Load a PEM key or certificate into the open context and check that
// the two match: 0 or -1.
int websSSLSetKeyFile(const char* file);
int websSSLSetCertFile(const char* file);
