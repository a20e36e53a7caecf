// The C++ side of the Python call check over real sockets. The frame
// layout (plain or secure) is a setting of the whole process, so each
// layout runs in a process of its own:
//   rpc_call_peer plain <port of the Python server>
//     an RPC server running the echo program; prints "port <port>", calls
//     the echo program of the Python server on 127.0.0.1 and prints
//     "python result=<r> text=<text13>"
//   rpc_call_peer secure <server key hex>
//     a secure RPC server running the echo program on a cluster with that
//     server key; prints "port <port>"
//   rpc_call_peer admin <bindings>
//     an RPC server running the echo program whose slot also holds
//     <bindings> bindings to 10.77.0.0/16 port 7000 (never connected) and
//     one binding whose call to a closed loopback port failed; prints
//     "port <port>" and "failed port=<port> result=<r>". The library's
//     clock then stands still until told: each line "advance <ms>" moves
//     it, lets the server's loop run what became due and prints
//     "advanced", "held <n>" waits for n held echo calls and
//     prints "held <n>".
// Each serves until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "../rpc/call_test_support.h"
#include "platform/clock.h"
#include "rpc/binding/binding_table.h"
#include "rpc/runtime/dispatch.h"
#include "security/cluster_options.h"
#include "security/security.h"

namespace {

using namespace tesk;
using namespace tesk::testing_rpc;

constexpr char kCluster[] = "pycluster";

std::string FromHex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Runs `fn` on a thread that sees the security stores of `instance`.
void OnInstance(int instance, const std::function<void()> &fn) {
  std::thread thread([&] {
    RegisterDispatcherThread(20, instance);
    fn();
  });
  thread.join();
}

void WaitForEndOfInput() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

int ServePlain(uint16_t python_port) {
  const int instance = NextTestInstance();
  EchoProgram echo;
  LoopServer server(instance, 0);
  server.server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
  LoopServer client(instance, 1);
  std::printf("port %u\n", server.port());
  std::fflush(stdout);

  fs::RpcBindingRequest request, reply;
  request.set_text13("from c++");
  RpcBinding *binding = GetBindingToOn(instance, LoopbackRequest(python_port, 1));
  const int result = binding->SendRequest(kEchoProgram, kEcho, &request, &reply);
  std::printf("python result=%d text=%s\n", result, reply.text13().c_str());
  std::fflush(stdout);
  WaitForEndOfInput();
  return 0;
}

int ServeSecure(const std::string &server_key_hex) {
  char option[] = "secure=true";
  SetClusterOptionEntry(kCluster, option);
  NoteClusterOptionsParsed();
  const int instance = NextTestInstance();
  fs::Key server_key;
  server_key.set_key(FromHex(server_key_hex));
  OnInstance(instance,
             [&] { fs::Security::GetSecurityInstance()->SetKey(fs::ServerKey, &server_key); });
  EchoProgram echo;
  LoopServer server(instance, 0, 0, kCluster);
  server.server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
  std::printf("port %u\n", server.port());
  std::fflush(stdout);
  WaitForEndOfInput();
  return 0;
}

int ServeAdministered(int bindings) {
  const int instance = NextTestInstance();
  EchoProgram echo;
  LoopServer server(instance, 0);
  server.server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
  for (int i = 0; i < bindings; ++i) {
    fs::RpcBindingRequest request;
    IpAddr(0x0a4d0000u + static_cast<uint32_t>(i)).ToIPAddress(request.add_ips());
    request.set_port(7000);
    GetBindingToOn(instance, request);
  }
  uint16_t closed_port = 0;
  close(ListenLoopback(&closed_port));
  fs::RpcBindingRequest request;
  request.set_text13("nobody listens");
  RpcBinding *failing = GetBindingToOn(instance, LoopbackRequest(closed_port, 0));
  const int result = failing->SendRequest(kEchoProgram, kEcho, &request, nullptr);
  std::printf("port %u\nfailed port=%u result=%d\n", server.port(), closed_port, result);
  std::fflush(stdout);

  ManualClock clock;
  ScopedClockOverride frozen(clock);
  std::string command;
  while (std::cin >> command) {
    long long amount = 0;
    std::cin >> amount;
    if (command == "advance") {
      clock.Advance(amount * 1'000'000);
      // Two steps in a row on the loop: a whole turn saw the move and ran
      // the timers it made due.
      for (int turn = 0; turn < 2; ++turn) RunOnSlot(instance, RpcCpuOfThreadIndex(0), [] {});
      std::printf("advanced\n");
    } else if (command == "held") {
      std::printf("held %zu\n", echo.WaitForHeld(static_cast<size_t>(amount)).size());
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  InstallBindingLayer();
  const std::string mode = argv[1];
  if (mode == "plain") return ServePlain(static_cast<uint16_t>(std::stoi(argv[2])));
  if (mode == "secure") return ServeSecure(argv[2]);
  if (mode == "admin") return ServeAdministered(std::stoi(argv[2]));
  return 2;
}
