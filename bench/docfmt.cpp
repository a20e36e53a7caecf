// Encode and decode of typical JSON documents in the binary document format
// beside protocol-buffer-lite encode and decode of an equivalent message,
// in the same run. Run by hand:
//   build/bench/bench_docfmt --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "docfmt_message.pb.h"
#include "platform/arena.h"
#include "rowfmt/document.h"

namespace tesk {
namespace {

// One description, built both as a document and as a message.
struct Field {
  std::string name;
  // Kinds 4 and 5 take their content from children. MakeFields fills number and real for every
  // kind, while ValueOf and FillMessage read only what the kind calls for; a flag is the parity of
  // number.
  int kind;  // 0 text, 1 number, 2 real, 3 flag, 4 nested map, 5 array
  std::string text;
  int64_t number = 0;
  double real = 0;
  std::vector<Field> children;
};

// Siblings get unique names from the index suffix, as in "delta_0" and "golf_1". The order of the
// draws from rng shapes all later fields, so adding or moving one changes every sample.
std::vector<Field> MakeFields(std::mt19937 *rng, size_t count, int depth) {
  static const char *const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo",
                                       "foxtrot", "golf", "hotel"};
  std::vector<Field> fields;
  for (size_t i = 0; i < count; ++i) {
    Field f;
    f.name = std::string(kWords[(*rng)() % 8]) + "_" + std::to_string(i);
    // While depth is above 0, every fourth field is a container, alternating between map and
    // array: i = 3 gives kind 4, i = 7 gives 5, i = 11 gives 4 again. The other fields draw a
    // scalar kind from 0 to 3.
    f.kind = depth > 0 && i % 4 == 3 ? 4 + static_cast<int>(i / 4 % 2)
                                     : static_cast<int>((*rng)() % 4);
    if (f.kind == 0)
      for (int w = 0; w < 4; ++w) f.text += std::string(kWords[(*rng)() % 8]) + " ";
    f.number = static_cast<int64_t>((*rng)() % 100000);
    f.real = f.number / 7.0;
    // Children come in fours, so only their index 3 can be a container, and 3 / 4 % 2 = 0 makes it
    // a map. Arrays thus appear only at the top level, and depth falling to 0 ends the recursion.
    if (f.kind >= 4) f.children = MakeFields(rng, 4, depth - 1);
    fields.push_back(std::move(f));
  }
  return fields;
}

// Declared ahead because DocumentOf and ValueOf call each other, one level of nesting per round.
DocValue *ValueOf(Arena *arena, const Field &f);

Document *DocumentOf(Arena *arena, const std::vector<Field> &fields, bool root,
                     bool isArray) {
  Document *doc = Document::New(arena, root, isArray);
  uint32_t position = 0;
  for (const Field &f : fields) {
    DocKeyValue *kv = DocKeyValue::New(arena, isArray);
    // Array elements are keyed by their position, counted from 0, and their names are dropped; map
    // members keep the name as key.
    if (isArray)
      kv->SetPosition(position++, ValueOf(arena, f));
    else
      kv->SetKey(f.name.data(), static_cast<uint32_t>(f.name.size()), ValueOf(arena, f));
    doc->AddChild(kv, true);
  }
  return doc;
}

DocValue *ValueOf(Arena *arena, const Field &f) {
  DocValue *v = DocValue::NewInArena(arena);
  switch (f.kind) {
    case 0:
      v->SetString(arena, f.text);
      break;
    case 1:
      v->SetLong(f.number);
      break;
    case 2:
      v->SetDouble(f.real);
      break;
    case 3:
      v->SetBoolean(f.number % 2 != 0);
      break;
    case 4:
      v->SetMap(DocumentOf(arena, f.children, false, false));
      break;
    default:
      v->SetArray(DocumentOf(arena, f.children, false, true));
  }
  return v;
}

// Mirrors ValueOf kind by kind, so a change to one needs the same change in the other. Array items
// keep their names here, whereas the document stores positions, which matters when comparing the
// sizes in the labels.
void FillMessage(const Field &f, bench::BenchField *m) {
  m->set_name(f.name);
  switch (f.kind) {
    case 0:
      m->set_text(f.text);
      break;
    case 1:
      m->set_number(f.number);
      break;
    case 2:
      m->set_real(f.real);
      break;
    case 3:
      m->set_flag(f.number % 2 != 0);
      break;
    case 4:
      // mutable_nested() creates the submessage on the first call and returns the same one
      // afterwards, so all children land in one nested message.
      for (const Field &c : f.children) FillMessage(c, m->mutable_nested()->add_fields());
      break;
    default:
      for (const Field &c : f.children) FillMessage(c, m->add_items());
  }
}

struct Sample {
  std::vector<Field> fields;
};

// About 1 KiB flat, about 64 KiB flat, and a nested one of maps and arrays.
Sample MakeSample(int which) {
  // The fixed seed gives all four benchmarks the same fields for a given index.
  std::mt19937 rng(42);
  switch (which) {
    case 0:
      return {MakeFields(&rng, 48, 0)};
    case 1:
      return {MakeFields(&rng, 3000, 0)};
    default:
      // Gives 80 fields: 16 at the top, 4 of them containers, each leading down through four
      // levels of 4 fields.
      return {MakeFields(&rng, 16, 4)};
  }
}

void Append(void *user, const void *bytes, uint32_t length) {
  auto *out = static_cast<std::string *>(user);
  out->append(static_cast<const char *>(bytes), length);
}

// Indexed by the benchmark argument, in the order of the cases in MakeSample.
const char *const kNames[] = {"1KiB", "64KiB", "nested"};

void BM_DocumentEncode(benchmark::State &state) {
  Sample s = MakeSample(static_cast<int>(state.range(0)));
  Arena arena(TagMisc);
  Document *doc = DocumentOf(&arena, s.fields, true, false);
  // The document is built and the buffer allocated before the loop, so the timing covers only
  // sizing and encoding.
  std::vector<uint8_t> out(doc->GetEncodedSize(false));
  for (auto _ : state) {
    // Sized first, then written into the exact buffer, as a row writer does.
    BufWriter buffer{out.data(), doc->GetEncodedSize(false), 0};
    ByteWriter w(BufWriterOutput, &buffer);
    doc->Encode(&w, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(std::string(kNames[state.range(0)]) + " " + std::to_string(out.size()) + " B");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_DocumentDecode(benchmark::State &state) {
  Sample s = MakeSample(static_cast<int>(state.range(0)));
  Arena build(TagMisc);
  Document *doc = DocumentOf(&build, s.fields, true, false);
  std::string bytes;
  ByteWriter w(Append, &bytes);
  doc->Encode(&w, false);
  // Decoded documents get an arena of their own, emptied after each pass so that memory does not
  // grow with the iteration count. The timing includes that reset, and back must not be used after
  // it.
  Arena arena(TagMisc);
  for (auto _ : state) {
    Document *back = Document::New(&arena, true, false);
    ByteReader r(reinterpret_cast<const uint8_t *>(bytes.data()),
                 static_cast<uint32_t>(bytes.size()));
    benchmark::DoNotOptimize(back->Decode(&r, nullptr, 0, true));
    arena.Reset();
  }
  state.SetLabel(std::string(kNames[state.range(0)]) + " " + std::to_string(bytes.size()) + " B");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ProtobufEncode(benchmark::State &state) {
  Sample s = MakeSample(static_cast<int>(state.range(0)));
  bench::BenchRecord record;
  for (const Field &f : s.fields) FillMessage(f, record.add_fields());
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so later passes can reuse the buffer allocated by the
    // first.
    out.clear();
    record.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(std::string(kNames[state.range(0)]) + " " + std::to_string(out.size()) + " B");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ProtobufDecode(benchmark::State &state) {
  Sample s = MakeSample(static_cast<int>(state.range(0)));
  bench::BenchRecord record;
  for (const Field &f : s.fields) FillMessage(f, record.add_fields());
  std::string bytes = record.SerializeAsString();
  for (auto _ : state) {
    // A new message per pass puts its allocation and destruction inside the timing, as the arena
    // reset is in BM_DocumentDecode.
    bench::BenchRecord back;
    benchmark::DoNotOptimize(back.ParseFromString(bytes));
  }
  state.SetLabel(std::string(kNames[state.range(0)]) + " " + std::to_string(bytes.size()) + " B");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// DenseRange includes both ends, so the arguments are 0, 1 and 2. Another sample needs a wider
// range here, a case in MakeSample and an entry in kNames, which is indexed without a bounds
// check.
BENCHMARK(BM_DocumentEncode)->DenseRange(0, 2);
BENCHMARK(BM_ProtobufEncode)->DenseRange(0, 2);
BENCHMARK(BM_DocumentDecode)->DenseRange(0, 2);
BENCHMARK(BM_ProtobufDecode)->DenseRange(0, 2);

}  // namespace
}  // namespace tesk
