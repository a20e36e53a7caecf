// Users and groups the system does not know are asked of the location
// server of the default cluster, through that cluster's client. Which
// client that is, and opening it when no one has yet, belongs to the
// layer that keeps the process's shared clients: it installs the way to it
// here, and with it the identity resolvers' location-server questions.
#pragma once

namespace tesk {

class FennClient;

// The default cluster's client for one question: `take` hands out a
// reference to it (opening the client library and the client when needed),
// or null when there is none; `give_back` returns that reference.
struct DefaultClusterClient {
  FennClient *(*take)() = nullptr;
  void (*give_back)(FennClient *client) = nullptr;
};

// Installs `access` and the resolvers' questions that go through it.
void AskDefaultClusterForIdentities(const DefaultClusterClient &access);

// While one lives, the calling thread's identity questions are answered by
// the operating system alone: a client that is being made looks names up
// before it can serve, and may itself be the default cluster's client the
// location-server question would wait for.
class LocationIdentityPause {
 public:
  LocationIdentityPause();
  ~LocationIdentityPause();
  LocationIdentityPause(const LocationIdentityPause &) = delete;
  LocationIdentityPause &operator=(const LocationIdentityPause &) = delete;
};

}  // namespace tesk
