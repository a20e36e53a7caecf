// Run by hand: throughput of the AES-256-GCM block paths and SHA-256.
#include <benchmark/benchmark.h>
#include <sys/uio.h>

#include <vector>

#include "security/security.h"

namespace {

using tesk::fs::Key;
using tesk::fs::Security;

// Measures Security's encrypt, decrypt and hash calls one at a time. Each case fetches the
// Security instance and makes its buffers, and a random key where one is needed, before the timed
// loop, so setup stays out of the figure. Decryption first needs one encryption to have a block to
// work on. Rates count plaintext or hashed bytes, not what encryption adds.
void BM_EncryptBlock(benchmark::State &state) {
  Security *s = Security::GetSecurityInstance();
  Key key;
  s->GenerateRandomKey(&key);
  // The output has 32 bytes to spare for what encryption adds: 64 bytes in, 96 available.
  std::vector<unsigned char> in(size_t(state.range(0)), 7), out(in.size() + 32);
  int len = 0;
  for (auto _ : state) {
    s->Encrypt(&key, in.data(), int(in.size()), out.data(), int(out.size()), &len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncryptBlock)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_DecryptBlock(benchmark::State &state) {
  Security *s = Security::GetSecurityInstance();
  Key key;
  s->GenerateRandomKey(&key);
  std::vector<unsigned char> in(size_t(state.range(0)), 7), block(in.size() + 32);
  int len = 0;
  // Sets len, the length Decrypt must be given; block itself is larger than the data in it.
  s->Encrypt(&key, in.data(), int(in.size()), block.data(), int(block.size()), &len);
  for (auto _ : state) {
    s->Decrypt(&key, block.data(), len, in.data(), int(in.size()), nullptr);
    benchmark::DoNotOptimize(in.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecryptBlock)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_EncryptScatter(benchmark::State &state) {
  Security *s = Security::GetSecurityInstance();
  Key key;
  s->GenerateRandomKey(&key);
  std::vector<unsigned char> a(size_t(state.range(0)) / 2, 1), b(a.size(), 2);
  std::vector<unsigned char> out(a.size() * 2 + 32);
  iovec in[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
  // The output is cut at 16 bytes, away from the input's cut: for 4096, 2048 + 2048 go in and 16 +
  // 4112 are offered.
  iovec outs[2] = {{out.data(), 16}, {out.data() + 16, out.size() - 16}};
  int len = 0;
  for (auto _ : state) {
    s->Encrypt(&key, in, 2, outs, 2, &len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncryptScatter)->Arg(4096)->Arg(1 << 20);

void BM_Sha256(benchmark::State &state) {
  Security *s = Security::GetSecurityInstance();
  std::vector<unsigned char> in(size_t(state.range(0)), 3);
  unsigned char digest[32];
  for (auto _ : state) {
    s->GetHash(0, in.data(), int(in.size()), digest, sizeof(digest));
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(1 << 20);

}  // namespace

