// The binary entry of one document child: type byte, size-info header
// (key length and value-size number), time descriptor, field order and key
// or array index, payload.
#include "rowfmt/doc_key_value.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/text_dump.h"
#include "rowfmt/field_path.h"
#include "rowfmt/value_payload.h"

namespace tesk {

namespace {

// Bits of the size-info byte that carry the value-size number.
uint32_t ValueBits(uint32_t type, bool arrayElement) {
  // An array element stores no key length, so the size number gets the whole byte. Null and the
  // fixed-width numbers need no size and leave the byte to the key length. A boolean keeps its
  // value itself in one bit; the remaining types share the byte four and four.
  if (arrayElement) return 8;
  if (type == TYPE_NULL || (type >= TYPE_BYTE && type <= TYPE_DOUBLE)) return 0;
  return type == TYPE_BOOLEAN ? 1 : 4;
}

// Largest number a k-bit field holds in place.
int64_t InlineLimit(uint32_t bits) { return (int64_t{1} << bits) - 5; }

// The four highest values of a field announce 1 to 4 extra bytes. Eight bits hold up to 251 in
// place and four bits up to 11. Fields under two bits have no such codes, and their limit would be
// negative, so they are sorted out first.
uint32_t ExtraBytes(uint32_t n, uint32_t bits) {
  if (bits < 2 || n <= InlineLimit(bits)) return 0;
  return n < 256 ? 1 : n < 65536 ? 2 : 4;
}

// In a four-bit field, 20 does not fit below 11 and takes one extra byte: the code is 11 + 1 = 12
// and the number itself follows later. 300 takes two and gets the code 13.
uint32_t FieldCode(uint32_t n, uint32_t bits, uint32_t extra) {
  if (bits == 0) return 0;
  return extra == 0 ? n : static_cast<uint32_t>(InlineLimit(bits)) + extra;
}

// Reads the rest of a k-bit field whose in-place value is `field`.
int ReadField(ByteReader *r, uint32_t bits, uint32_t field, uint32_t *n) {
  if (bits < 2 || field <= InlineLimit(bits)) {
    *n = field;
    return 0;
  }
  uint64_t value = 0;
  // The difference is 1 to 4, so the number fits 32 bits. The writer uses 1, 2 or 4 bytes, but 3
  // is read as well.
  int err = r->ReadNumber(field - static_cast<uint32_t>(InlineLimit(bits)), &value);
  *n = static_cast<uint32_t>(value);
  return err;
}

// A lone number is an eight-bit field of its own: 251 takes one byte, 252 takes two (the code 252,
// then the number) and 300 takes three.
uint32_t SingleNumberSize(uint32_t n) { return 1 + ExtraBytes(n, 8); }

void WriteSingleNumber(ByteWriter *w, uint32_t n) {
  uint32_t extra = ExtraBytes(n, 8);
  w->WriteByte(static_cast<uint8_t>(FieldCode(n, 8, extra)));
  w->WriteNumber(n, extra);
}

int ReadSingleNumber(ByteReader *r, uint32_t *n) {
  uint64_t byte = 0;
  int err = r->ReadNumber(1, &byte);
  if (err != 0) return err;
  return ReadField(r, 8, static_cast<uint32_t>(byte), n);
}

// Bytes needed to number the positions of an array of this length: 300 elements need two.
uint32_t PositionKeyWidth(uint32_t arrayLength) {
  return arrayLength < 256 ? 1 : arrayLength <= 65535 ? 2
                               : arrayLength <= 16777215 ? 3 : 4;
}

}  // namespace

// A positional index keeps its position in ts.time, where decoding and comparison look for it too.
ArrayIndexDescriptor *ArrayIndexDescriptor::NewPositional(Arena *arena,
                                                          uint32_t position) {
  auto *d = new (arena->Allocate(sizeof(ArrayIndexDescriptor))) ArrayIndexDescriptor();
  d->ts.time = position;
  return d;
}

ArrayIndexDescriptor *ArrayIndexDescriptor::NewAssociative(Arena *arena,
                                                           uint32_t position) {
  ArrayIndexDescriptor *d = NewPositional(arena, position);
  d->indexType = ArrayIndexTypeAssociative;
  // The key bytes depend on the array's length, which is known in the size pass only, so
  // IndexDescriptorSize builds them there and clears this flag.
  d->flags = kPositionPending;
  return d;
}

DocKeyValue *DocKeyValue::New(Arena *arena, bool isArrayElement) {
  auto *kv = new (arena->Allocate(sizeof(DocKeyValue))) DocKeyValue();
  kv->arena = arena;
  kv->isArrayElement = isArrayElement;
  return kv;
}

void DocKeyValue::SetKey(const char *name, uint32_t length, DocValue *v) {
  value = v;
  if (isArrayElement) {
    uint32_t position = 0;
    ParsePosition(name, length, &position);
    index = ArrayIndexDescriptor::NewPositional(arena, position);
    keyLength = 0;
    return;
  }
  // The name is not copied: the caller's bytes must live as long as this entry. CopyEntry is the
  // way to get an entry with its own key.
  key = reinterpret_cast<const uint8_t *>(name);
  keyLength = length;
}

void DocKeyValue::SetPosition(uint32_t position, DocValue *v) {
  value = v;
  index = ArrayIndexDescriptor::NewPositional(arena, position);
  keyLength = 0;
}

// The descriptor is kept by pointer, and sizing writes its key, flags and descriptor byte through
// it.
void DocKeyValue::SetDescriptor(ArrayIndexDescriptor *descriptor, DocValue *v) {
  value = v;
  index = descriptor;
  keyLength = 0;
}

void DocKeyValue::SetContainer(Document *document) {
  value = DocValue::NewInArena(arena);
  if (isArrayElement)
    value->SetArray(document);
  else
    value->SetMap(document);
}

// ---- sizing ----

uint32_t DocKeyValue::IndexDescriptorSize(DocCodecContext *ctx) {
  ArrayIndexDescriptor *d = index;
  // A type byte and a four-byte position.
  if (d->indexType == ArrayIndexTypePositional) return d->cachedSize = 5;
  if (d->flags & ArrayIndexDescriptor::kPositionPending) {
    // The position is stored high byte first, so that the bytewise comparison in CompareEntries
    // orders keys of equal width by number. Position 258 in an array of 300 becomes 01 02.
    // Clearing the flag makes this happen once; later size passes keep the key even if the array
    // has grown.
    uint32_t width = PositionKeyWidth(ctx->arrayLength);
    uint32_t position = d->Position();
    for (uint32_t i = 0; i < width; ++i)
      d->key[i] = static_cast<uint8_t>(position >> (8 * (width - 1 - i)));
    d->keyLength = width;
    d->flags &= static_cast<uint8_t>(~ArrayIndexDescriptor::kPositionPending);
  }
  // Index times are coded against the row time, not against the parent's time that the entry's own
  // times use. EncodeIndexDescriptor and DecodeIndexDescriptor do the same.
  CodedTime code = ChooseTimeCode(d->ts, ctx->rowTs);
  // Key lengths 1 to 3 are coded as 0 to 2. Code 3 says that two more bytes follow the time,
  // giving the length, which explains the 2 added below.
  uint32_t keyCode = d->keyLength >= 1 && d->keyLength <= 3 ? d->keyLength - 1 : 3;
  d->descriptorByte = static_cast<uint8_t>(ArrayIndexTypeAssociative |
                                           code.deltaType << 1 |
                                           code.uniqCode << 4 | keyCode << 6);
  d->cachedSize = 1 + code.Bytes() + d->keyLength + (keyCode == 3 ? 2 : 0);
  return d->cachedSize;
}

// Besides the total, this fills in the fields that EncodeEntry writes from: value size, field
// widths, extra-byte counts and the index descriptor byte. It therefore has to run before
// encoding, and again after a change to the entry.
uint32_t DocKeyValue::EncodedSize(DocCodecContext *ctx) {
  // A cached size counts only while the context vouches for it, since time codes depend on the row
  // and parent times in use.
  if (cachedSize != 0 && ctx->sizesValid) return cachedSize;
  uint32_t type = value ? value->GetType() : TYPE_UNKNOWN;
  uint32_t sizeNumber = 0;
  if (type == TYPE_MAP || type == TYPE_ARRAY) {
    Document *nested = value->GetDocument();
    const DocTimestamp *saved = ctx->parentTs;
    // Times inside a container are coded relative to its update time. EncodeEntry and
    // DecodePayload make the same switch, and the three must agree or the sizes and times of the
    // children come out wrong. The old base is put back before this entry's own times are
    // measured.
    ctx->parentTs = &times.UpdateTime();
    sizeNumber = nested ? nested->ComputeSize(ctx) : 1;
    ctx->parentTs = saved;
  } else if (value == nullptr || !ScalarPayloadSize(*value, &sizeNumber)) {
    std::printf("Invalid type (%u) in the json document\n", type);
    sizeNumber = 0;
  }
  if (type == TYPE_NULL && times.MarksDeletion()) ctx->deleteMarkerSeen = true;
  valueSize = sizeNumber;
  valueBits = static_cast<uint8_t>(ValueBits(type, isArrayElement));
  uint32_t fieldNumber = type == TYPE_BOOLEAN ? (value->GetBoolean() ? 1 : 0)
                                              : sizeNumber;
  keyExtraBytes = static_cast<uint8_t>(
      isArrayElement ? 0 : ExtraBytes(keyLength, 8 - valueBits));
  valueExtraBytes = static_cast<uint8_t>(ExtraBytes(fieldNumber, valueBits));
  // A string of 20 bytes under a key of 4 with field order 3 takes 2 for type and header, 1 extra
  // for the value size, 1 for the order, 4 for the key and 20 for the payload: 28, plus its times.
  uint32_t size = 2 + keyExtraBytes + valueExtraBytes + times.Size(*ctx);
  size += isArrayElement ? IndexDescriptorSize(ctx)
                         : SingleNumberSize(fieldOrder) + keyLength;
  size += sizeNumber;
  cachedSize = size;
  return size;
}

// ---- encoding ----

void DocKeyValue::EncodeIndexDescriptor(ByteWriter *w, DocCodecContext *ctx) {
  // Relies on the descriptor byte set during sizing: the time code and key length code are
  // unpacked from it, not chosen anew, so the output matches the size announced.
  ArrayIndexDescriptor *d = index;
  if (d->indexType == ArrayIndexTypePositional) {
    w->WriteByte(0);
    w->WriteNumber(d->Position(), 4);
    return;
  }
  w->WriteByte(d->descriptorByte);
  CodedTime code{static_cast<uint32_t>(d->descriptorByte >> 1) & 7,
                 static_cast<uint32_t>(d->descriptorByte >> 4) & 3};
  WriteCodedTime(w, d->ts, ctx->rowTs, code);
  if ((d->descriptorByte >> 6) == 3) {
    // The length of the length, then the length: a four-byte key is preceded by 01 04.
    w->WriteByte(1);
    w->WriteByte(static_cast<uint8_t>(d->keyLength));
  }
  w->Write(d->key, d->keyLength);
}

int DocKeyValue::EncodeEntry(ByteWriter *w, DocCodecContext *ctx) {
  uint32_t type = value ? value->GetType() : TYPE_UNKNOWN;
  // Checked before the first write, so an entry refused here leaves no bytes behind.
  if (type < TYPE_NULL || type > TYPE_ARRAY || (isArrayElement && !index)) {
    std::printf("Invalid type (%u) in the json document\n", type);
    return kDocMalformed;
  }
  w->WriteByte(static_cast<uint8_t>(type));
  uint32_t keyBits = 8u - valueBits;
  uint32_t fieldNumber = type == TYPE_BOOLEAN ? (value->GetBoolean() ? 1 : 0)
                                              : valueSize;
  uint32_t keyNumber = isArrayElement ? 0 : keyLength;
  // The key field takes the low bits, the value field the bits above. A key of 4 and a string of
  // 20 bytes give 4 | 12 << 4 = 0xC4, and the byte 14 follows for the 20.
  uint32_t header = FieldCode(keyNumber, keyBits, keyExtraBytes) |
                    (keyBits < 8 ? FieldCode(fieldNumber, valueBits, valueExtraBytes)
                                       << keyBits
                                 : 0);
  w->WriteByte(static_cast<uint8_t>(header));
  // The order from here on is fixed by DecodeHead: key length, value number, times, then index or
  // field order and key. A count of 0 extra bytes writes nothing.
  w->WriteNumber(keyNumber, keyExtraBytes);
  w->WriteNumber(fieldNumber, valueExtraBytes);
  times.Encode(w, *ctx);
  if (isArrayElement) {
    EncodeIndexDescriptor(w, ctx);
  } else {
    WriteSingleNumber(w, fieldOrder);
    w->Write(key, keyLength);
  }
  switch (type) {
    case TYPE_NULL:
    case TYPE_BOOLEAN:
      return 0;
    case TYPE_STRING:
    case TYPE_BINARY: {
      const DocBytes *b = value->GetBytesRecord();
      if (b) w->Write(b->data, b->length);
      return 0;
    }
    case TYPE_DECIMAL:
      WriteDecimal(w, value->GetDecimal() ? *value->GetDecimal() : DocDecimal{});
      return 0;
    case TYPE_MAP:
    case TYPE_ARRAY: {
      Document *nested = value->GetDocument();
      // The head is already written at this point, so an error here or inside the nested document
      // leaves a partial entry in the output.
      if (nested == nullptr) return kDocMalformed;
      const DocTimestamp *saved = ctx->parentTs;
      ctx->parentTs = &times.UpdateTime();
      int err = nested->EncodeInto(w, ctx);
      ctx->parentTs = saved;
      return err;
    }
    default:
      // Only the low valueSize bytes of the payload go out, as many as sizing counted.
      w->WriteNumber(value->RawPayload(), valueSize);
      return 0;
  }
}

// ---- decoding ----

int DocKeyValue::DecodeIndexDescriptor(ByteReader *r, DocCodecContext *ctx) {
  if (index == nullptr)
    index = new (arena->Allocate(sizeof(ArrayIndexDescriptor))) ArrayIndexDescriptor();
  uint64_t d = 0, number = 0;
  int err = r->ReadNumber(1, &d);
  if (err != 0) return err;
  index->descriptorByte = static_cast<uint8_t>(d);
  // Bit 0 clear marks a positional index, and the rest of the byte is then ignored.
  if ((d & 1) == 0) {
    if ((err = r->ReadNumber(4, &number)) != 0) return err;
    index->ts.time = number;
    return 0;
  }
  index->indexType = ArrayIndexTypeAssociative;
  CodedTime code{static_cast<uint32_t>(d >> 1) & 7, static_cast<uint32_t>(d >> 4) & 3};
  if ((err = ReadCodedTime(r, ctx->rowTs, code, &index->ts)) != 0) return err;
  // The stored code is one less than the length, so code 3 gives 4, which here means that the real
  // length follows in a number of its own.
  uint32_t keyLen = static_cast<uint32_t>(d >> 6) + 1;
  if (keyLen == 4) {
    uint64_t count = 0;
    if ((err = r->ReadNumber(1, &count)) != 0) return err;
    if (count == 0 || count > 4) return kDocMalformed;
    if ((err = r->ReadNumber(static_cast<uint32_t>(count), &number)) != 0) return err;
    // Refused before the key bytes are read, so no length outside 1 to 4 reaches the Read into the
    // key.
    if (number < 1 || number > 4) return kDocMalformed;
    keyLen = static_cast<uint32_t>(number);
  }
  index->keyLength = keyLen;
  return r->Read(index->key, keyLen);
}

int DocKeyValue::DecodePayload(ByteReader *r, DocCodecContext *ctx, uint32_t type) {
  int err = 0;
  switch (type) {
    case TYPE_NULL:
      value->SetNull();
      if (times.MarksDeletion()) ctx->deleteMarkerSeen = true;
      return 0;
    case TYPE_BOOLEAN:
      // The size field held the boolean itself. It is cleared as no payload bytes follow.
      value->SetBoolean(valueSize != 0);
      valueSize = 0;
      return 0;
    case TYPE_STRING:
    case TYPE_BINARY: {
      const uint8_t *bytes = nullptr;
      // On a short buffer the value is still set, as an empty one, because the end callbacks run
      // after a payload error and see the node.
      err = r->Take(valueSize, &bytes);
      if (type == TYPE_STRING)
        value->SetString(arena, DocBytes{bytes, err == 0 ? valueSize : 0});
      else
        value->SetBinary(arena, bytes, err == 0 ? valueSize : 0);
      return err;
    }
    case TYPE_DECIMAL: {
      auto *d = new (arena->Allocate(sizeof(DocDecimal))) DocDecimal();
      value->SetDecimal(d);
      if (valueSize > r->Remaining()) return r->ShortError();
      ByteReader sub = r->Limit(valueSize);
      // All bytes of the decimal are known to be present here, so running out inside the limited
      // reader means bad input even when the buffer is a prefix.
      if ((err = ReadDecimal(&sub, arena, d)) != 0) return kDocMalformed;
      // The payload must use up exactly its announced size; bytes left over are refused. The
      // limited reader shares positions with r, so the difference is the number of bytes used.
      if (sub.position() - r->position() != valueSize) return kDocMalformed;
      return r->Skip(valueSize);
    }
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_TIMESTAMP:
    case TYPE_INTERVAL: {
      if (valueSize > 8) return kDocMalformed;
      uint64_t payload = 0;
      err = r->ReadNumber(valueSize, &payload);
      value->SetRaw(type, payload);
      return err;
    }
    case TYPE_MAP:
    case TYPE_ARRAY: {
      Document *nested = Document::New(arena, false, type == TYPE_ARRAY);
      if (type == TYPE_ARRAY)
        value->SetArray(nested);
      else
        value->SetMap(nested);
      // In a prefix a container may reach past the end. It is decoded as far as it goes, with
      // Limit stopping at the end of the buffer, and is already attached to the value, so the
      // children read so far stay in the tree.
      if (valueSize > r->Remaining() && !r->partial()) return r->ShortError();
      // Nested containers are decoded by recursion, so without this bound the input would decide
      // how deep the stack grows.
      if (ctx->depth >= kMaxDocDecodeDepth) return kDocMalformed;
      ByteReader sub = r->Limit(valueSize);
      const DocTimestamp *saved = ctx->parentTs;
      ctx->parentTs = &times.UpdateTime();
      ++ctx->depth;
      err = nested->DecodeNested(&sub, ctx);
      // Depth and base time are restored before the error is looked at, so the context is in order
      // for the caller on every path.
      --ctx->depth;
      ctx->parentTs = saved;
      if (err != 0) return err;
      if (sub.position() - r->position() != valueSize) return kDocMalformed;
      return r->Skip(valueSize);
    }
    default: {  // BYTE .. DOUBLE
      // Indexed by distance from TYPE_BYTE, so the table follows the order of the type numbers.
      // The width comes from the type alone; a size number, which array elements carry, is not
      // consulted.
      static const uint32_t kWidth[] = {1, 2, 4, 8, 4, 8};
      uint64_t payload = 0;
      err = r->ReadNumber(kWidth[type - TYPE_BYTE], &payload);
      value->SetRaw(type, payload);
      return err;
    }
  }
}

int DocKeyValue::DecodeHead(ByteReader *r, DocCodecContext *ctx, uint32_t *type) {
  uint64_t typeByte = 0, header = 0;
  int err = r->ReadNumber(1, &typeByte);
  if (err != 0) return err;
  *type = static_cast<uint32_t>(typeByte) & 0x1F;
  // The split of the header depends on the type and on whether this is an array element, so
  // isArrayElement must be right before decoding. For a string, 0xC4 splits into the key field 4
  // and the value field 12, and the latter calls for one more byte.
  uint32_t vBits = ValueBits(*type, isArrayElement);
  if ((err = r->ReadNumber(1, &header)) != 0) return err;
  uint32_t keyBits = 8 - vBits;
  uint32_t keyField = keyBits == 0 ? 0 : static_cast<uint32_t>(header) & ((1u << keyBits) - 1);
  uint32_t valueField = keyBits == 8 ? 0 : static_cast<uint32_t>(header) >> keyBits;
  if ((err = ReadField(r, keyBits, keyField, &keyLength)) != 0) return err;
  if ((err = ReadField(r, vBits, valueField, &valueSize)) != 0) return err;
  if ((err = times.Decode(r, *ctx)) != 0) return err;
  if (isArrayElement) {
    keyLength = 0;
    return DecodeIndexDescriptor(r, ctx);
  }
  if ((err = ReadSingleNumber(r, &fieldOrder)) != 0) return err;
  // The key points into the reader's buffer, which must outlive the entry unless it is copied. On
  // failure it is reset to null.
  if ((err = r->Take(keyLength, &key)) != 0) key = nullptr;
  return err;
}

int DocKeyValue::DecodeEntry(ByteReader *r, DocCodecContext *ctx) {
  value = DocValue::NewInArena(arena);
  // Taken before the type byte is read, because nodeStart is given that byte's position. Limited
  // readers share positions, so it counts from the start of the whole buffer for nested nodes too.
  uint32_t start = r->position();
  if (r->AtEnd()) {
    std::printf("ByteReader 0x%p ran out of bytes, error %u\n",
                static_cast<const void *>(r), static_cast<unsigned>(r->ShortError()));
    return r->ShortError();
  }
  uint32_t type = 0;
  int err = DecodeHead(r, ctx, &type);
  if (err != 0) return err;
  for (int i = 0; i < ctx->callbackCount; ++i) {
    const DocParseCallbacks *set = ctx->callbacks[i];
    if (set == nullptr || set->nodeStart == nullptr) continue;
    int result = set->nodeStart(set->user, this, start);
    // The first failing start callback ends the decode of this entry: the payload is not read and
    // no end callback runs, not even for the sets already started.
    if (result != 0) {
      std::printf("Json parser startnode callback failed with error %u\n",
                  static_cast<unsigned>(result));
      return result;
    }
  }
  int result;
  // An unknown type is refused only here, after the start callbacks have seen the node.
  if (type < TYPE_NULL || type > TYPE_ARRAY) {
    std::printf("Invalid type (%u) in the json document\n", type);
    result = kDocMalformed;
  } else {
    result = DecodePayload(r, ctx, type);
  }
  // End callbacks run even after a payload error; their success never
  // hides that error.
  for (int i = 0; i < ctx->callbackCount; ++i) {
    const DocParseCallbacks *set = ctx->callbacks[i];
    if (set == nullptr || set->nodeEnd == nullptr) continue;
    int endResult = set->nodeEnd(set->user, this);
    if (endResult != 0) {
      std::printf("Json parser endnode callback failed with error %u\n",
                  static_cast<unsigned>(endResult));
      // An earlier payload error wins over a callback's. Either way the remaining sets are not
      // told of the end.
      if (result == 0) result = endResult;
      break;
    }
  }
  return result;
}

// ---- order, copy, dump ----

int CompareEntries(const DocKeyValue *a, const DocKeyValue *b) {
  // A null entry sorts before a real one, and two nulls are equal.
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  auto bytes = [](const uint8_t *p, uint32_t n, const uint8_t *q, uint32_t m) {
    uint32_t k = std::min(n, m);
    // With no common bytes a pointer may be null, so memcmp is not called; the lengths decide, and
    // the shorter key comes first.
    int c = k == 0 ? 0 : std::memcmp(p, q, k);
    if (c != 0) return c;
    return n < m ? -1 : n > m ? 1 : 0;
  };
  if (!a->isArrayElement || !a->index || !b->index)
    return bytes(a->key, a->keyLength, b->key, b->keyLength);
  const ArrayIndexDescriptor &x = *a->index, &y = *b->index;
  // Positional and associative indexes never compare equal. Within a type the time decides, which
  // for a positional index is the position, then the uniq, then the key bytes.
  if (x.indexType != y.indexType) return x.indexType < y.indexType ? -1 : 1;
  if (x.ts.time != y.ts.time) return x.ts.time < y.ts.time ? -1 : 1;
  if (x.ts.uniq != y.ts.uniq) return x.ts.uniq < y.ts.uniq ? -1 : 1;
  return bytes(x.key, x.keyLength, y.key, y.keyLength);
}

bool EntryLess(const DocKeyValue *a, const DocKeyValue *b) {
  // Equal entries are not less than each other either way round, as a standard sort requires.
  return CompareEntries(a, b) < 0;
}

DocKeyValue *DocKeyValue::CopyEntry(Arena *target) const {
  // Copies all members first, pointers included; the lines below then replace the key, the index
  // and the value with copies of their own.
  auto *copy = new (target->Allocate(sizeof(DocKeyValue))) DocKeyValue(*this);
  copy->arena = target;
  // Forces the copy to be sized again, as the remembered size belongs to the times it was computed
  // against.
  copy->cachedSize = 0;
  if (key != nullptr && keyLength > 0) {
    auto *name = static_cast<uint8_t *>(target->AllocateUnaligned(keyLength));
    std::memcpy(name, key, keyLength);
    copy->key = name;
  }
  if (index != nullptr)
    copy->index = new (target->Allocate(sizeof(ArrayIndexDescriptor)))
        ArrayIndexDescriptor(*index);
  copy->value = value ? value->Copy(target) : nullptr;
  return copy;
}


void DocKeyValue::DumpEntry(char *buffer, uint32_t size, uint32_t *position,
                            bool verbose) const {
  // Entries are left out once 511 or fewer bytes remain, which also ends the output of large
  // nested documents. The difference is unsigned, so the position must not exceed the size.
  if (size - *position <= 511) return;
  auto hex = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  if (verbose)
    DumpAppend(buffer, size, position, "ct:%llx.%llx, ut:%llx.%llx, dt:%llx.%llx, ",
           hex(times.CreateTime().time), hex(times.CreateTime().uniq),
           hex(times.UpdateTime().time), hex(times.UpdateTime().uniq),
           hex(times.DeleteTime().time), hex(times.DeleteTime().uniq));
  uint32_t type = value ? value->GetType() : 0;
  DumpAppend(buffer, size, position, "type %u, keysize %u, valuesize %u, ", type,
         keyLength, valueSize);
  if (!isArrayElement) {
    DumpAppend(buffer, size, position, "order %u, key:%.*s, ", fieldOrder,
           static_cast<int>(keyLength), reinterpret_cast<const char *>(key));
  } else if (index && index->indexType == ArrayIndexTypeAssociative) {
    if (verbose)
      DumpAppend(buffer, size, position, "arrayindex type:%u, time:%llx.%llx ", 1u,
             hex(index->ts.time), hex(index->ts.uniq));
    // Rebuilds the number from the key's high-byte-first form: the key 01 02 prints as uniqsize 2,
    // uniq 102.
    uint32_t keyNumber = 0;
    for (uint32_t i = 0; i < index->keyLength && i < 4; ++i)
      keyNumber = keyNumber << 8 | index->key[i];
    DumpAppend(buffer, size, position, "uniqsize:%u, uniq %x ", index->keyLength, keyNumber);
  }
  switch (type) {
    case TYPE_NULL:
      DumpAppend(buffer, size, position, "value:NULL ");
      break;
    case TYPE_BOOLEAN:
      DumpAppend(buffer, size, position, "value: %u", value->GetBoolean() ? 1u : 0u);
      break;
    case TYPE_STRING:
      DumpAppend(buffer, size, position, "value:strsize %u, ", value->GetString().length);
      break;
    case TYPE_BYTE:
    case TYPE_SHORT:
    case TYPE_INT:
      DumpAppend(buffer, size, position, "value: %d ", static_cast<int>(value->GetInteger()));
      break;
    case TYPE_LONG:
    case TYPE_TIMESTAMP:
      DumpAppend(buffer, size, position, "value: %lld ",
             static_cast<long long>(value->RawPayload()));
      break;
    case TYPE_FLOAT:
    case TYPE_DOUBLE:
      DumpAppend(buffer, size, position, "value: %f ", value->GetDouble());
      break;
    case TYPE_DECIMAL: {
      const DocDecimal *d = value->GetDecimal();
      DumpAppend(buffer, size, position, "value: decimal precision %d, scale %d, len %d ",
             d ? d->precision : 0, d ? d->scale : 0, d ? static_cast<int>(d->length) : 0);
      break;
    }
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_INTERVAL:
      DumpAppend(buffer, size, position, "value: %llx ", hex(value->RawPayload()));
      break;
    case TYPE_BINARY:
      DumpAppend(buffer, size, position, "value:binary size %u, ", value->GetBinary().length);
      break;
    case TYPE_MAP:
    case TYPE_ARRAY:
      if (value->GetDocument()) value->GetDocument()->Dump(buffer, size, position, verbose);
      break;
    default:
      std::printf("Invalid type (%u) in the json document\n", type);
  }
}

}  // namespace tesk
