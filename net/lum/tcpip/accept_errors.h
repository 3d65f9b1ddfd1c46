// What an accept error says of the listening socket, for every listener
// of the tree: most leave it sound.
#pragma once

namespace lum::tcpip {

// One pending connection failed: the next one may do well at once.
bool accept_connection_failed(int error_number);
// The system ran short of descriptors or memory: the next accept may do
// well after a pause (the connection waits in the backlog meanwhile).
bool accept_shortage(int error_number);

}  // namespace lum::tcpip
