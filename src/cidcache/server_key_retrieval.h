// The cluster's server key and server tickets, fetched from its location
// servers (program 2345, procedures 190 and 192) over bindings the caller
// made, tried in the caller's order. Every fetch runs as a chain of steps
// on the first RPC thread's slot (CPU 1, server_key_async.h); the
// blocking form waits for it there, so it is never called on that slot.
//
//   InstallServerKeyFetch();  // PopulateServerKeySync now asks the servers
//   int e = PopulateServerKeySync(bindings, n, "my.cluster");
#pragma once

#include <string>

#include "security.pb.h"

namespace tesk {

class RpcBinding;

// "<TESK_HOME or /opt/tesk>/conf/teskserverticket", cut to `length` - 1.
int GetServerTicketFileLocation(char *buffer, int length);
// Loads the server ticket file as the process's ticket file.
int SetServerTicketFile();
// 0 when the ticket store holds a ticket of (cluster, type), else 2 or 22.
int CheckServerTicket(const char *cluster, fs::ServerKeyType type);
// 0 when the key store holds a key of `type`, 2 when empty, 22 bad type.
int HasServerKey(fs::ServerKeyType type);

// Fetches the cluster's server key and stores the server ticket made from
// it; blocks until the chain on CPU 1 ends. 0, or 1 (no privilege), 30
// (every host failed), another status, the error of loading the server
// ticket file or finding its entry, or 35 when called on CPU 1 itself.
int FetchServerKeyFromGrix(RpcBinding *const *bindings, int count, const char *cluster);

// The file-server utility key and ticket from a server ticket file: the
// `type` entry of the default cluster gives the key (stored as the
// KrellUtilKey) and the credentials of a ticket made with it. 0, or -1
// after an error line.
int DeriveKrellUtilTicket(const char *path, fs::ServerKeyType type);
int SetupKrellUtilTicket();
int SetupKrellUtilTicketFromFile(const char *path);
// Decodes one ticket-file value and stores it for `cluster`.
int SecuritySetTicketAndKeyWithEncodedString(const char *cluster, const char *encoded);

// Makes PopulateServerKeySync (security/server_key_fetch.h) use the fetch
// above.
void InstallServerKeyFetch();

// Whether a ticket a location server sent may be installed for `cluster`:
// the reply came over an authenticated, encrypted binding from the master,
// and `cluster` is one of the clusters named in the clusters file at
// `clustersFile` (empty: the default file).
bool MayInstallServerTicket(RpcBinding *binding, bool fromMaster, const char *cluster,
                            const std::string &clustersFile);
// Stores a ticket for (type, cluster); a ticket replaced is logged (never
// its content). 0 or the store's error.
int StoreTicketLogged(fs::ServerKeyType type, const char *cluster, const fs::TicketAndKey &tk);

}  // namespace tesk
